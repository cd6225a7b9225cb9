/*
 * Turns port numbers into names and checks them against the range; the error names the port and
 * both limits, so 20 gives "COM20 gibt es nicht: erlaubt sind die Ports 1 bis 19".
 */
#include "PortNumbers.h"

#include "platform/core/Errors.h"

QString PortName(int port)
{
    return QStringLiteral("COM%1").arg(port);
}

QString PortRangeText()
{
    return QStringLiteral("%1-%2").arg(FirstPort).arg(LastPort);
}

void CheckPortNumber(int port)
{
    if (port < FirstPort || port > LastPort)
        throw platform::EMessage(QStringLiteral("%1 gibt es nicht: erlaubt sind die Ports %2 bis %3")
                                     .arg(PortName(port))
                                     .arg(FirstPort)
                                     .arg(LastPort)
                                     .toUtf8()
                                     .toStdString());
}
