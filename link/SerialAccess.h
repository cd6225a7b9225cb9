#pragma once
// Serial port access of the link: open and configure the port, write one
// command line, read what has arrived. Synchronous, on the user-interface
// thread. No widgets here: the settings come in as values.

#include "link/PortSettings.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QSerialPort;

// The open port of the current connection, or none; for reading its state.
// The application owns it: it goes, at the latest, with the application.
const QSerialPort *ComHandle();

// "COM3" for port 3.
QString PortName(int port);

// The device that a port number stands for. On Linux COMn is the entry
// "COMn" (a symlink to a device, or a device node) in the folder named by
// BRAVELKO_PORTS, or, when that variable is unset, in
// ~/.config/bravelko/ports (PortFolder(), PortEntries.h); without such an
// entry it is /dev/ttyS(n-1).
// Symlinks are resolved to the device they point to. On Windows it is the
// port's own name ("\\.\COMn" above 9).
QString PortDevice(int port);

// Opens the port with the given settings as ComHandle(): the rate, the
// data bits, no parity, one stop bit, no flow control, RTS on, DTR off.
// A port that has no RTS/DTR lines (a pseudo-terminal) is fine. Throws
// platform::EMessage, naming the port, its device and the system's reason
// in German, when the port number is out of range or the port does not
// open; ComHandle() is then empty. A port held by another program (its lock
// file or exclusive open) is named as such. The message names the folder
// of the port entries (PortEntries.h) and, with lookForDevices, the
// devices present that no port number stands for (listing them takes a
// few milliseconds: a retry once a second does without).
void OpenComPort(const PortSettings &settings, bool lookForDevices = true);

// Closes the port, if one is open.
void CloseComPort();

// Writes the line and a carriage return, one byte per write, in order.
// Without an open port it writes nothing and returns false.
bool SendLine(const QByteArray &line);

// At most 28 bytes: at once when 28 are waiting, otherwise when 28 have
// arrived or 380 ms after the call, whichever comes first; possibly empty.
// Every byte value, 0 included, comes back unchanged. Once the device has
// gone (see PortLostReason) it waits no more and returns what is left.
// The wait is a blocking wait (platform/BlockingWait.h): the windows are
// painted meanwhile, but no timer handler and no user input runs.
QByteArray ReadChunk();

// At most 28 bytes of what has already arrived, without waiting.
QByteArray ReadWaitingChunk();

// Every byte that arrives is handed to the sink the moment it is taken from
// the system, in order, also while no read is under way (inside a pause,
// when Qt's own notification reads the terminal); ReadChunk() and
// ReadWaitingChunk() then give the same bytes, in the same order, when
// they are called. Bytes taken in and not read yet stay after the port is
// closed, until DropReceived() or a read.
void SetReceiveSink(std::function<void(const QByteArray &)> sink);
void DropReceived();

// Why the open port stopped working for good: its device went away (a
// pseudo-terminal whose other side closed, a USB adapter pulled). Empty
// while the port works or when none is open. Only the terminal tells (on
// Windows: Qt's resource error); an error that Qt reports while the
// terminal is well is cleared. The bytes that arrived before can still be
// read; the port is of no further use and is to be closed.
QString PortLostReason();

// How often a read has waited for the line since the program started
// (for tests and benchmarks: a gone device must not make a read spin).
quint64 ReadWaitCount();

constexpr int ChunkSize = 28;
constexpr int ReadTimeoutMs = 100 + 10 * ChunkSize; // 380 ms
