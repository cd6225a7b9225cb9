#pragma once
// The look the windows share: the dialog font and the place on the screen.

#include <QFont>
#include <QWidget>

namespace platform {

// The closest sans-serif the machine has, 11 pixels high. Liberation Sans
// shares Arial's widths, so the texts fit the places they were laid out for.
QFont DialogFont();

// Moves the window so that its frame stands at the desktop's centre.
void CentreOnScreen(QWidget *window);

} // namespace platform
