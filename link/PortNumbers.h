#pragma once
// The port numbers of the link: COM1 to COM19. The port dialog, the window
// "Anschluss zuordnen", the ports folder and the serial access all number
// the ports this way.

#include <QString>

constexpr int FirstPort = 1;
constexpr int LastPort = 19;

// "COM3" for port 3.
QString PortName(int port);

// "1-19": the range as the port dialog labels it.
QString PortRangeText();

// Throws platform::EMessage, naming the port and the range in German, when
// the number is outside FirstPort to LastPort.
void CheckPortNumber(int port);
