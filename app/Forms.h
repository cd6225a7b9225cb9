#pragma once
// Creating and releasing the windows, as start-up does: the main window
// Form1, then the link window Form2, the port dialog Form3 and the window
// "Anschluss zuordnen" Form4, all three hidden, wired to each other.

void CreateForms();

// Releases the windows and clears their globals (for tests).
void DestroyForms();
