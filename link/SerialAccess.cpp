#include "SerialAccess.h"

#include "PortEntries.h"

#include "platform/BlockingWait.h"
#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSerialPort>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

#if !defined(Q_OS_WIN)
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

constexpr int FirstPort = 1;
constexpr int LastPort = 19;
// A single command byte goes out in far less; bounded so that a line that
// takes nothing can't hang the program.
constexpr int ByteWriteTimeoutMs = 1000;

// The port of the current connection and what is known of it: the one
// place the link's serial state lives, used by the routines of
// SerialAccess.h alone.
struct SerialConnection {
    // A child of the application, which takes it down at its end should a
    // connection still be open then (the pointer turns null).
    QPointer<QSerialPort> port;
    // The device the port was opened on, and whether it has gone.
    QString device;
    bool gone = false;
    quint64 readWaits = 0;
    // Bytes taken from the port and handed to the sink, not yet read by
    // ReadChunk() or ReadWaitingChunk().
    QByteArray taken;
    qsizetype takenFrom = 0; // where the bytes not read yet begin in `taken`
    std::function<void(const QByteArray &)> sink;

    bool isOpen() const { return port && port->isOpen(); }
};

SerialConnection serial;

// Takes everything Qt has read from the terminal into `taken`, handing it
// to the sink on the way: the bytes are the sink's (the capture file's) the
// moment they leave the system, also inside a pause.
void takeIn()
{
    if (!serial.isOpen() || serial.port->bytesAvailable() <= 0)
        return;
    const QByteArray bytes = serial.port->readAll();
    if (bytes.isEmpty())
        return;
    if (serial.sink)
        serial.sink(bytes);
    // The bytes read already go first: a poll that reads on while new ones
    // keep coming, and so never finds all of them read, would otherwise
    // hold every byte it took here a second time. Only what is left unread
    // is moved, as a rule fewer than a chunk (the reads take more in when
    // that few are waiting).
    if (serial.takenFrom > 0) {
        serial.taken = serial.taken.sliced(serial.takenFrom);
        serial.takenFrom = 0;
    }
    serial.taken += bytes;
}

// Bytes waiting to be read: those taken in and those Qt still holds.
qint64 waiting()
{
    takeIn();
    return serial.taken.size() - serial.takenFrom;
}

// The next chunk; the bytes are not moved up at every read, only dropped
// once all are read or more are taken in.
QByteArray takeChunk()
{
    takeIn();
    QByteArray chunk = serial.taken.mid(serial.takenFrom, ChunkSize);
    serial.takenFrom += chunk.size();
    if (serial.takenFrom == serial.taken.size()) {
        serial.taken.clear();
        serial.takenFrom = 0;
    }
    return chunk;
}

std::string utf8(const QString &s)
{
    return s.toUtf8().toStdString();
}

// A port held by another program.
QString busyText()
{
    return QStringLiteral("der Anschluss wird bereits von einem anderen Programm benutzt");
}

#if !defined(Q_OS_WIN)
// The system's reason for a device that does not open, in the words of a
// serial port where the general text would mislead.
QString deviceReason(int error, const QString &device)
{
    switch (error) {
    case ENOENT: return QStringLiteral("das Gerät ist nicht vorhanden");
    case ENOTTY: return QStringLiteral("das ist keine serielle Schnittstelle");
    case EBUSY: return busyText();
    case EACCES:
    case EPERM: {
        // Who may use the device: on Debian the group "dialout".
        struct stat st {};
        const group *owner = ::stat(QFile::encodeName(device).constData(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
        if (owner && owner->gr_gid != 0)
            return QStringLiteral("Zugriff verweigert (Zugang haben die Mitglieder der Gruppe %1)")
                .arg(QString::fromLocal8Bit(owner->gr_name));
        return QStringLiteral("Zugriff verweigert");
    }
    default: return QString::fromStdString(platform::SystemReason(error));
    }
}
#endif

// The reason an open failed, as the user can act on it, in German (Qt's
// own text is English). `openErrno` is errno right after the failed open:
// Qt leaves it as the failing call set it. A lock held by another program
// comes back from Qt as a permission error although the device itself may
// be used: then the port is taken, not forbidden.
QString openFailureReason(const QSerialPort &port, const QString &device, int openErrno)
{
    const QSerialPort::SerialPortError error = port.error();
#if defined(Q_OS_WIN)
    Q_UNUSED(device);
    Q_UNUSED(openErrno);
    // Windows reports a port open elsewhere as access denied.
    if (error == QSerialPort::PermissionError)
        return busyText();
#else
    if (error == QSerialPort::PermissionError) {
        if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0)
            return busyText();
        const int accessErrno = errno;
        return deviceReason(accessErrno, device);
    }
    // Qt's code decides whether the errno belongs to the failure: trouble
    // with a lock file may leave an unrelated one.
    if (openErrno != 0 && error != QSerialPort::OpenError)
        return deviceReason(openErrno, device);
#endif
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return QStringLiteral("das Gerät ist nicht vorhanden");
    case QSerialPort::PermissionError: return QStringLiteral("Zugriff verweigert");
    case QSerialPort::OpenError: return QStringLiteral("der Anschluss ist in diesem Programm schon geöffnet");
    case QSerialPort::UnsupportedOperationError: return QStringLiteral("das ist keine serielle Schnittstelle");
    case QSerialPort::ResourceError: return QStringLiteral("das Gerät antwortet nicht");
    case QSerialPort::TimeoutError: return QStringLiteral("Zeitüberschreitung");
    default: return QStringLiteral("unbekannter Fehler des Anschlusses");
    }
}

// What the message of a port that does not open adds: where the port's
// entry is (or would be), and the devices present that no port number
// stands for, which are likely the one meant.
QString openFailureNotes(int portNumber, bool lookForDevices)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(portNumber);
    Q_UNUSED(lookForDevices);
    return QString();
#else
    const QString entry = HasPortEntry(portNumber) ? QStringLiteral(" (Zuordnung %1 in %2)")
                                                   : QStringLiteral(" (keine Zuordnung %1 in %2)");
    QString notes = entry.arg(PortName(portNumber), PortFolder());
    if (!lookForDevices)
        return notes;
    const QList<SerialDevice> unassigned = UnassignedSerialDevices();
    if (unassigned.isEmpty())
        return notes;
    QStringList labels;
    for (const SerialDevice &d : unassigned)
        labels << DeviceLabel(d);
    notes += QStringLiteral("; vorhanden, aber keinem COM-Port zugeordnet: %1; siehe Aufnahme → Anschluss zuordnen")
                 .arg(labels.join(QStringLiteral(", ")));
    return notes;
#endif
}

#if !defined(Q_OS_WIN)
// What the terminal itself says of the device behind it: gone when the
// descriptor is hung up or invalid, when the terminal refuses its settings
// with an error that only a vanished device gives, or when the device's
// path has disappeared.
bool terminalGone(int fd, const QString &device)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0 && (errno == EIO || errno == ENXIO || errno == EBADF || errno == ENODEV))
        return true;
    struct stat st {};
    return ::stat(QFile::encodeName(device).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}
#endif

// The open port's device has gone. Qt's error code is no proof of that:
// Qt 6.4 turns a read notification that finds nothing (the bytes were
// taken by a read of our own meanwhile; VMIN is 0) into an error from
// whatever errno held at that moment, often a stale EAGAIN that it calls a
// resource error, and then stops watching the port. Only the terminal is
// asked; any other error is cleared and the port watched again.
bool portGone()
{
    if (serial.gone)
        return true;
    QSerialPort &port = *serial.port;
    const bool qtError = port.error() != QSerialPort::NoError;
#if defined(Q_OS_WIN)
    serial.gone = port.error() == QSerialPort::ResourceError;
#else
    serial.gone = terminalGone(int(port.handle()), serial.device);
#endif
    if (!serial.gone && qtError) {
        port.clearError();
        // Setting the read buffer's size (unchanged) makes Qt watch the
        // port's input again.
        port.setReadBufferSize(port.readBufferSize());
    }
    return serial.gone;
}

// The read has what it waits for: a whole chunk, or word from Qt that
// something happened to the port (checked by portGone()).
bool readDone()
{
    return !serial.isOpen() || waiting() >= ChunkSize || serial.port->error() != QSerialPort::NoError;
}

bool chunkWaiting()
{
    return !serial.isOpen() || waiting() >= ChunkSize;
}

} // namespace

const QSerialPort *ComHandle()
{
    return serial.port;
}

QString PortName(int port)
{
    return QStringLiteral("COM%1").arg(port);
}

QString PortDevice(int port)
{
#if defined(Q_OS_WIN)
    if (port > 9)
        return QStringLiteral("\\\\.\\") + PortName(port);
    return PortName(port);
#else
    const QFileInfo entry(PortEntryPath(port));
    if (entry.isSymLink()) {
        // The device the link ends at; a link to nothing names its target,
        // so that the message says which device is missing.
        const QString device = entry.canonicalFilePath();
        return device.isEmpty() ? entry.symLinkTarget() : device;
    }
    if (entry.exists())
        return entry.absoluteFilePath();
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}

void OpenComPort(const PortSettings &settings, bool lookForDevices)
{
    CloseComPort();
    if (settings.port < FirstPort || settings.port > LastPort) {
        throw platform::EMessage(utf8(QStringLiteral("%1 gibt es nicht: erlaubt sind die Ports %2 bis %3")
                                          .arg(PortName(settings.port))
                                          .arg(FirstPort)
                                          .arg(LastPort)));
    }
    const QString device = PortDevice(settings.port);
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(device);
    errno = 0;
    if (!port->open(QIODevice::ReadWrite)) {
        const int openErrno = errno;
        throw platform::EMessage(
            utf8(QStringLiteral("%1 (%2) kann nicht geöffnet werden: %3%4")
                     .arg(PortName(settings.port), device, openFailureReason(*port, device, openErrno),
                          openFailureNotes(settings.port, lookForDevices))));
    }
    // The line settings; their results are not checked, as a port that
    // opened is taken as it comes. A pseudo-terminal has no modem lines,
    // so RTS and DTR fail there without harm.
    port->setBaudRate(qint32(settings.rate));
    port->setDataBits(QSerialPort::DataBits(quint8(settings.dataBits)));
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setRequestToSend(true);
    port->setDataTerminalReady(false);
    port->clearError();
    port->setParent(QCoreApplication::instance());
    // Whatever Qt reads from the terminal goes on at once, pauses included.
    QObject::connect(port.get(), &QIODevice::readyRead, port.get(), takeIn);
    serial.port = port.release();
    serial.device = device;
    serial.gone = false;
}

void CloseComPort()
{
    takeIn(); // what the system still held is handed on before the port goes
    if (serial.port)
        serial.port->close();
    delete serial.port.data();
    serial.gone = false;
}

bool SendLine(const QByteArray &line)
{
    if (!serial.isOpen())
        return false;
    const QByteArray bytes = line + '\r';
    for (const char byte : bytes) {
        serial.port->write(&byte, 1);
        serial.port->waitForBytesWritten(ByteWriteTimeoutMs);
    }
    return true;
}

QByteArray ReadChunk()
{
    if (!serial.isOpen())
        return takeChunk();
    QDeadlineTimer deadline(ReadTimeoutMs, Qt::PreciseTimer);
    // A port whose errors keep coming back at once would end every wait
    // early: after a few the read waits out its time.
    int errorsCleared = 0;
    while (waiting() < ChunkSize && !portGone()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        ++serial.readWaits;
        // The input is taken in by Qt's own read notification while the
        // event loop waits; the windows are painted meanwhile, and no timer
        // handler or user input runs (as in the pauses of the command
        // sequences).
        const bool held = platform::BlockingWaitUntil(std::uint32_t(left), errorsCleared < 3 ? readDone : chunkWaiting);
        // What ran meanwhile may have closed the port (a disconnect queued
        // before the wait).
        if (!serial.isOpen())
            return takeChunk();
        // Out of time (or the application is quitting, which ends every
        // wait at once).
        if (!held)
            break;
        if (serial.port->error() != QSerialPort::NoError)
            ++errorsCleared;
    }
    return takeChunk();
}

QByteArray ReadWaitingChunk()
{
    if (!serial.isOpen())
        return takeChunk();
    if (waiting() < ChunkSize && !portGone())
        serial.port->waitForReadyRead(0); // take in what the system holds
    return takeChunk();
}

void SetReceiveSink(std::function<void(const QByteArray &)> sink)
{
    serial.sink = std::move(sink);
}

void DropReceived()
{
    serial.taken.clear();
    serial.takenFrom = 0;
}

QString PortLostReason()
{
    if (!serial.isOpen() || !portGone())
        return QString();
    // Qt's text for this error carries whatever the system said last, often
    // unrelated; what is known for sure is said here.
    if (!QFileInfo::exists(serial.device))
        return QStringLiteral("das Gerät ist nicht mehr vorhanden");
    return QStringLiteral("das Gerät antwortet nicht mehr (Ein-/Ausgabefehler)");
}

quint64 ReadWaitCount()
{
    return serial.readWaits;
}
