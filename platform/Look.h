#pragma once
// The look the windows share: the dialog font and the place on the screen.

#include <QFont>
#include <QWidget>

namespace platform {

// The closest sans-serif the machine has, 11 pixels high. Where "MS Sans
// Serif" is missing, Liberation Sans Narrow (Debian: fonts-liberation)
// stands in: its widths let each caption fit the place it was laid out for,
// where Arial's are too wide by a few pixels.
QFont DialogFont();

// Moves the window so that its frame stands at the desktop's centre.
void CentreOnScreen(QWidget *window);

} // namespace platform
