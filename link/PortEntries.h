#pragma once
// The serial devices present and the entries that give them port numbers:
// the entry "COMn" in the ports folder (see PortDevice()) is a symlink to a
// device. Free routines without widgets, for the window "Anschluss
// zuordnen" and for the message of a port that does not open; the port
// numbers themselves are those of PortNumbers.h.

#include "link/PortNumbers.h"

#include <QList>
#include <QString>

#include <functional>

// A serial device as the system lists it.
struct SerialDevice {
    QString device;     // "/dev/ttyUSB0"
    QString stableName; // its name under /dev/serial/by-id; empty where there is none
    QString maker;      // as the device reports it; may be empty
    QString product;
    QString serialNumber;

    bool operator==(const SerialDevice &) const = default;
};

// The folder of the entries: $BRAVELKO_PORTS when set, otherwise "ports"
// in the program's configuration folder (~/.config/bravelko/ports).
QString PortFolder();

// The path of the entry for a port number ("…/ports/COM3").
QString PortEntryPath(int port);

// The device that a port number stands for. On Linux COMn is the entry
// "COMn" (a symlink to a device, or a device node) in the ports folder
// (PortFolder()); without such an entry it is /dev/ttyS(n-1).
// Symlinks are resolved to the device they point to. On Windows it is the
// port's own name ("\\.\COMn" above 9).
QString PortDevice(int port);

// The serial devices present, by the routine set with SetDeviceList(); by
// default the system's (SystemSerialDevices()).
QList<SerialDevice> PresentSerialDevices();

// Replaces the routine that lists the devices present (tests: pseudo-
// terminals stand in for devices, which the system does not list). An
// empty function restores the system's list.
using DeviceListRoutine = std::function<QList<SerialDevice>()>;
void SetDeviceList(DeviceListRoutine routine);

// The serial devices the system lists (QSerialPortInfo), each with its
// stable name from /dev/serial/by-id.
QList<SerialDevice> SystemSerialDevices();

// The entry in `byIdFolder` that leads to `device`, as a path in that
// folder; empty when none does.
QString StableName(const QString &device, const QString &byIdFolder = QStringLiteral("/dev/serial/by-id"));

// The port numbers (1 to 19) that stand for the device: through an entry,
// or, for a port without one, through the fallback /dev/ttyS(n-1).
QList<int> PortsOfDevice(const SerialDevice &device);
// The same for each of the devices, in their order, with one look at the
// ports for all of them.
QList<QList<int>> PortsOfDevices(const QList<SerialDevice> &devices);
// Whether the port stands for its device through an entry in the folder.
bool HasPortEntry(int port);

// One entry of the ports folder.
struct PortEntry {
    int port = 0;
    QString target;   // what the symlink names (empty for a device node or a file)
    QString device;   // the device it leads to; empty when that is missing
    bool link = true; // a symlink (the kind the program makes and removes)

    bool operator==(const PortEntry &) const = default;
};

// The entries COM1 to COM19 in the folder, by number.
QList<PortEntry> PortEntries();

// Makes the entry for the port a symlink to the device's stable name (or
// to the device where it has none), replacing an older symlink for that
// number in one step. The folder is made when missing. Throws
// platform::EMessage with the reason when the entry can't be made, or when
// something other than a symlink holds the entry's name (left as it is).
void AssignPort(int port, const SerialDevice &device);

// Removes the entry for the port. Only a symlink is removed; anything else
// of that name, and everything else in the folder, is left alone. Throws
// platform::EMessage when there is no entry or it can't be removed.
void RemovePortEntry(int port);

// The devices present that no port number stands for.
QList<SerialDevice> UnassignedSerialDevices();

// "/dev/ttyUSB0 (FTDI FT232R USB UART)": the device with its maker and
// product where they are known.
QString DeviceLabel(const SerialDevice &device);
