#pragma once
// The settings a connection opens its port with, as values: the port
// dialog produces them, the link takes them.

#include <QtGlobal>

struct PortSettings {
    int port = 3;        // FirstPort to LastPort (PortNumbers.h), "COM1" to "COM19"
    quint32 rate = 9600; // bits per second
    int dataBits = 8;
};
