#include "SerialAccess.h"

#include "PortEntries.h"

#include "platform/BlockingWait.h"
#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#if !defined(Q_OS_WIN)
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// A single command byte goes out in far less; bounded so that a line that
// takes nothing can't hang the program.
constexpr int ByteWriteTimeoutMs = 1000;

SerialConnection *g_inUse = nullptr;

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

} // namespace

SerialConnection::~SerialConnection()
{
    if (g_inUse == this)
        g_inUse = nullptr;
    m_sink = nullptr;
    delete m_port.data();
}

bool SerialConnection::isOpen() const
{
    return m_port && m_port->isOpen();
}

const QSerialPort *SerialConnection::Handle() const
{
    return m_port;
}

// Takes everything Qt has read from the terminal into m_taken, handing it
// to the sink on the way: the bytes are the sink's (the capture file's) the
// moment they leave the system, also inside a pause.
void SerialConnection::takeIn()
{
    if (!isOpen() || m_port->bytesAvailable() <= 0)
        return;
    const QByteArray bytes = m_port->readAll();
    if (bytes.isEmpty())
        return;
    if (m_sink)
        m_sink(bytes);
    // The bytes read already go first: a poll that reads on while new ones
    // keep coming, and so never finds all of them read, would otherwise
    // hold every byte it took here a second time. Only what is left unread
    // is moved, as a rule fewer than a chunk (the reads take more in when
    // that few are waiting).
    if (m_takenFrom > 0) {
        m_taken = m_taken.sliced(m_takenFrom);
        m_takenFrom = 0;
    }
    m_taken += bytes;
}

// Bytes waiting to be read: those taken in and those Qt still holds.
qint64 SerialConnection::waiting()
{
    takeIn();
    return m_taken.size() - m_takenFrom;
}

// The next chunk; the bytes are not moved up at every read, only dropped
// once all are read or more are taken in.
QByteArray SerialConnection::takeChunk()
{
    takeIn();
    QByteArray chunk = m_taken.mid(m_takenFrom, ChunkSize);
    m_takenFrom += chunk.size();
    if (m_takenFrom == m_taken.size()) {
        m_taken.clear();
        m_takenFrom = 0;
    }
    return chunk;
}

// The open port's device has gone. Qt's error code is no proof of that:
// Qt 6.4 turns a read notification that finds nothing (the bytes were
// taken by a read of our own meanwhile; VMIN is 0) into an error from
// whatever errno held at that moment, often a stale EAGAIN that it calls a
// resource error, and then stops watching the port. Only the terminal is
// asked; any other error is cleared and the port watched again. Without
// an error from Qt the terminal's last answer stands until m_known is
// cleared (once per read, see ReadChunk()).
bool SerialConnection::gone()
{
    if (m_gone)
        return true;
    QSerialPort &port = *m_port;
    const bool qtError = port.error() != QSerialPort::NoError;
    if (m_known && !qtError)
        return false;
    ++m_terminalChecks;
#if defined(Q_OS_WIN)
    m_gone = port.error() == QSerialPort::ResourceError;
#else
    m_gone = terminalGone(int(port.handle()), m_device);
#endif
    m_known = true;
    if (!m_gone && qtError) {
        port.clearError();
        // Setting the read buffer's size (unchanged) makes Qt watch the
        // port's input again.
        port.setReadBufferSize(port.readBufferSize());
    }
    return m_gone;
}

// The read has what it waits for: a whole chunk, or word from Qt that
// something happened to the port (checked by gone()).
bool SerialConnection::readDone()
{
    return !isOpen() || waiting() >= ChunkSize || m_port->error() != QSerialPort::NoError;
}

bool SerialConnection::chunkWaiting()
{
    return !isOpen() || waiting() >= ChunkSize;
}

void SerialConnection::Open(const PortSettings &settings, bool lookForDevices)
{
    Close();
    CheckPortNumber(settings.port);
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
    QObject::connect(port.get(), &QIODevice::readyRead, port.get(), [this] { takeIn(); });
    m_port = port.release();
    m_device = device;
    m_gone = false;
    m_known = false;
}

void SerialConnection::Close()
{
    takeIn(); // what the system still held is handed on before the port goes
    if (m_port)
        m_port->close();
    delete m_port.data();
    m_gone = false;
    m_known = false;
}

bool SerialConnection::SendLine(const QByteArray &line)
{
    if (!isOpen())
        return false;
    const QByteArray bytes = line + '\r';
    for (const char byte : bytes) {
        m_port->write(&byte, 1);
        m_port->waitForBytesWritten(ByteWriteTimeoutMs);
    }
    return true;
}

QByteArray SerialConnection::ReadChunk()
{
    if (!isOpen())
        return takeChunk();
    // The poll's one look at the terminal: the device may have gone since
    // the last read.
    m_known = false;
    QDeadlineTimer deadline(ReadTimeoutMs, Qt::PreciseTimer);
    // A port whose errors keep coming back at once would end every wait
    // early: after a few the read waits out its time.
    int errorsCleared = 0;
    while (waiting() < ChunkSize && !gone()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        ++m_readWaits;
        // The input is taken in by Qt's own read notification while the
        // event loop waits; the windows are painted meanwhile, and no timer
        // handler or user input runs (as in the pauses of the command
        // sequences).
        const bool held = platform::BlockingWaitUntil(
            std::uint32_t(left), [this, errorsCleared] { return errorsCleared < 3 ? readDone() : chunkWaiting(); });
        // What ran meanwhile may have closed the port (a disconnect queued
        // before the wait).
        if (!isOpen())
            return takeChunk();
        // Out of time (or the application is quitting, which ends every
        // wait at once).
        if (!held)
            break;
        // Ended before its time without a whole chunk: the terminal is
        // asked again.
        if (waiting() < ChunkSize)
            m_known = false;
        if (m_port->error() != QSerialPort::NoError)
            ++errorsCleared;
    }
    return takeChunk();
}

QByteArray SerialConnection::ReadWaitingChunk()
{
    if (!isOpen())
        return takeChunk();
    // Takes in what the system holds. Finding nothing is no fault of the
    // port, although Qt calls it a timeout error.
    if (waiting() < ChunkSize && !gone() && !m_port->waitForReadyRead(0)
        && m_port->error() == QSerialPort::TimeoutError)
        m_port->clearError();
    return takeChunk();
}

void SerialConnection::SetReceiveSink(std::function<void(const QByteArray &)> sink)
{
    m_sink = std::move(sink);
}

void SerialConnection::DropReceived()
{
    m_taken.clear();
    m_takenFrom = 0;
}

QString SerialConnection::LostReason()
{
    if (!isOpen() || !gone())
        return QString();
    // Qt's text for this error carries whatever the system said last, often
    // unrelated; what is known for sure is said here.
    if (!QFileInfo::exists(m_device))
        return QStringLiteral("das Gerät ist nicht mehr vorhanden");
    return QStringLiteral("das Gerät antwortet nicht mehr (Ein-/Ausgabefehler)");
}

void UseComConnection(SerialConnection *connection)
{
    g_inUse = connection;
}

SerialConnection *ComConnection()
{
    return g_inUse;
}

const QSerialPort *ComHandle()
{
    return g_inUse ? g_inUse->Handle() : nullptr;
}

void OpenComPort(const PortSettings &settings, bool lookForDevices)
{
    if (!g_inUse)
        throw std::logic_error("OpenComPort: no connection in use");
    g_inUse->Open(settings, lookForDevices);
}

void CloseComPort()
{
    if (g_inUse)
        g_inUse->Close();
}

bool SendLine(const QByteArray &line)
{
    return g_inUse && g_inUse->SendLine(line);
}

QByteArray ReadChunk()
{
    return g_inUse ? g_inUse->ReadChunk() : QByteArray();
}

QByteArray ReadWaitingChunk()
{
    return g_inUse ? g_inUse->ReadWaitingChunk() : QByteArray();
}

void SetReceiveSink(std::function<void(const QByteArray &)> sink)
{
    if (g_inUse)
        g_inUse->SetReceiveSink(std::move(sink));
}

void DropReceived()
{
    if (g_inUse)
        g_inUse->DropReceived();
}

QString PortLostReason()
{
    return g_inUse ? g_inUse->LostReason() : QString();
}

quint64 ReadWaitCount()
{
    return g_inUse ? g_inUse->ReadWaitCount() : 0;
}
