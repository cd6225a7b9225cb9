#pragma once
// Creating and releasing the three windows, as start-up does: the main
// window Form1, then the link window Form2 and the port dialog Form3, both
// hidden, wired to each other.

void CreateForms();

// Releases the three windows and clears their globals (for tests).
void DestroyForms();
