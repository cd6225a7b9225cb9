#pragma once
// Serial port access of the link: open and configure the port, write one
// command line, read what has arrived. Synchronous, on the user-interface
// thread. No widgets here: the settings come in as values.
//
// One SerialConnection is the port of one link and everything known of
// it; the link window owns the program's one and hands it to whoever
// needs it. The free routines below are the same operations on the
// connection in use (UseComConnection()), for code that has no window at
// hand.

#include "link/PortNumbers.h"
#include "link/PortSettings.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>

class QSerialPort;

constexpr int ChunkSize = 28;
constexpr int ReadTimeoutMs = 100 + 10 * ChunkSize; // 380 ms

class SerialConnection {
public:
    SerialConnection() = default;
    // Closes the port, if one is open; bytes the system still holds are
    // not handed on.
    ~SerialConnection();
    SerialConnection(const SerialConnection &) = delete;
    SerialConnection &operator=(const SerialConnection &) = delete;

    // The open port, or none; for reading its state. The port is a child
    // of the application, and goes, at the latest, with the application.
    const QSerialPort *Handle() const;

    // Opens the port with the given settings: the rate, the data bits, no
    // parity, one stop bit, no flow control, RTS on, DTR off. A port that
    // has no RTS/DTR lines (a pseudo-terminal) is fine. Throws
    // platform::EMessage, naming the port, its device (PortDevice()) and
    // the system's reason in German, when the port number is out of range
    // or the port does not open; Handle() is then empty. A port held by
    // another program (its lock file or exclusive open) is named as such.
    // The message names the folder of the port entries (PortEntries.h)
    // and, with lookForDevices, the devices present that no port number
    // stands for (listing them takes a few milliseconds: a retry once a
    // second does without).
    void Open(const PortSettings &settings, bool lookForDevices = true);

    // Closes the port, if one is open.
    void Close();

    // Writes the line and a carriage return, one byte per write, in order.
    // Without an open port it writes nothing and returns false.
    bool SendLine(const QByteArray &line);

    // At most 28 bytes: at once when 28 are waiting, otherwise when 28 have
    // arrived or 380 ms after the call, whichever comes first; possibly
    // empty. Every byte value, 0 included, comes back unchanged. Once the
    // device has gone (see LostReason()) it waits no more and returns what
    // is left. The wait is a blocking wait (platform/BlockingWait.h): the
    // windows are painted meanwhile, but no timer handler and no user input
    // runs. Each call asks the terminal once whether the device is there
    // (the poll's one look, see LostReason()).
    QByteArray ReadChunk();

    // At most 28 bytes of what has already arrived, without waiting.
    QByteArray ReadWaitingChunk();

    // Every byte that arrives is handed to the sink the moment it is taken
    // from the system, in order, also while no read is under way (inside a
    // pause, when Qt's own notification reads the terminal); ReadChunk()
    // and ReadWaitingChunk() then give the same bytes, in the same order,
    // when they are called. Bytes taken in and not read yet stay after the
    // port is closed, until DropReceived() or a read.
    void SetReceiveSink(std::function<void(const QByteArray &)> sink);
    void DropReceived();

    // Why the open port stopped working for good: its device went away (a
    // pseudo-terminal whose other side closed, a USB adapter pulled). Empty
    // while the port works or when none is open. Only the terminal tells
    // (on Windows: Qt's resource error); an error that Qt reports while the
    // terminal is well is cleared. The bytes that arrived before can still
    // be read; the port is of no further use and is to be closed.
    // The terminal is asked once per ReadChunk(), again when Qt reports an
    // error, when a read's wait ends before its time without a whole chunk,
    // and after AskAgain(); otherwise its last answer stands.
    QString LostReason();

    // The next look at the port asks the terminal again: before a line goes
    // out, as the device may have gone since the last read.
    void AskAgain() { m_known = false; }

    // How often a read has waited for the line, and how often the terminal
    // was asked whether the device is there, over all the ports this
    // connection opened (for tests and benchmarks: a gone device must not
    // make a read spin, and a quiet line costs next to nothing).
    quint64 ReadWaitCount() const { return m_readWaits; }
    quint64 TerminalCheckCount() const { return m_terminalChecks; }

private:
    bool isOpen() const;
    void takeIn();
    qint64 waiting();
    QByteArray takeChunk();
    bool gone();
    bool readDone();
    bool chunkWaiting();

    // A child of the application, which takes it down at its end should a
    // connection still be open then (the pointer turns null).
    QPointer<QSerialPort> m_port;
    // The device the port was opened on, whether it has gone, and whether
    // the terminal's last answer (not gone) still stands.
    QString m_device;
    bool m_gone = false;
    bool m_known = false;
    quint64 m_readWaits = 0;
    quint64 m_terminalChecks = 0;
    // Bytes taken from the port and handed to the sink, not yet read by
    // ReadChunk() or ReadWaitingChunk().
    QByteArray m_taken;
    qsizetype m_takenFrom = 0; // where the bytes not read yet begin in m_taken
    std::function<void(const QByteArray &)> m_sink;
};

// The connection the free routines below act on: the link window's, which
// it sets when it is made; a test or tool without the window sets its own.
// Null: none (the routines then act as on a closed port, and OpenComPort()
// throws).
void UseComConnection(SerialConnection *connection);
SerialConnection *ComConnection();

// The routines of the connection in use (see the members above).
const QSerialPort *ComHandle();
void OpenComPort(const PortSettings &settings, bool lookForDevices = true);
void CloseComPort();
bool SendLine(const QByteArray &line);
QByteArray ReadChunk();
QByteArray ReadWaitingChunk();
void SetReceiveSink(std::function<void(const QByteArray &)> sink);
void DropReceived();
QString PortLostReason();
quint64 ReadWaitCount();
