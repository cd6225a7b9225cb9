#include "SerialAccess.h"

#include "platform/Errors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QtGlobal>

#if !defined(Q_OS_WIN)
#include <poll.h>
#include <unistd.h>
#endif

std::unique_ptr<QSerialPort> ComHandle;

namespace {

constexpr int FirstPort = 1;
constexpr int LastPort = 19;
// A single command byte goes out in far less; bounded so that a line that
// takes nothing can't hang the program.
constexpr int ByteWriteTimeoutMs = 1000;

quint64 readWaits = 0;
// The device ComHandle was opened on, and whether it has gone.
QString openDevice;
bool deviceGone = false;

std::string utf8(const QString &s)
{
    return s.toUtf8().toStdString();
}

// The reason an open failed, as the user can act on it. A lock held by
// another program comes back from Qt as a permission error although the
// device itself may be used: then the port is taken, not forbidden.
QString openFailureReason(const QSerialPort &port, const QString &device)
{
    if (port.error() == QSerialPort::PermissionError) {
#if defined(Q_OS_WIN)
        // Windows reports a port open elsewhere as access denied.
        return QStringLiteral("der Anschluss wird bereits von einem anderen Programm benutzt");
#else
        if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0)
            return QStringLiteral("der Anschluss wird bereits von einem anderen Programm benutzt");
#endif
    }
    return port.errorString();
}

#if !defined(Q_OS_WIN)
QString portFolder()
{
    if (qEnvironmentVariableIsSet("BRAVELKO_PORTS"))
        return qEnvironmentVariable("BRAVELKO_PORTS");
    return QDir::homePath() + QStringLiteral("/.config/bravelko/ports");
}
#endif

// The open port's device has gone. Qt names that a resource error, but on
// Linux a hung-up terminal often comes back as a read error instead (the
// kind depends on what the system said last), so a failed read or write
// is checked against the terminal itself.
bool portGone()
{
    if (deviceGone)
        return true;
    const QSerialPort::SerialPortError error = ComHandle->error();
    if (error == QSerialPort::ResourceError) {
        deviceGone = true;
    } else if (error == QSerialPort::ReadError || error == QSerialPort::WriteError) {
#if !defined(Q_OS_WIN)
        pollfd p{int(ComHandle->handle()), POLLIN, 0};
        deviceGone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#endif
    }
    return deviceGone;
}

} // namespace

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
    const QFileInfo entry(QDir(portFolder()).filePath(PortName(port)));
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

void OpenComPort(const PortSettings &settings)
{
    ComHandle.reset();
    if (settings.port < FirstPort || settings.port > LastPort) {
        throw platform::EMessage(utf8(QStringLiteral("%1 gibt es nicht: erlaubt sind die Ports %2 bis %3")
                                          .arg(PortName(settings.port))
                                          .arg(FirstPort)
                                          .arg(LastPort)));
    }
    const QString device = PortDevice(settings.port);
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(device);
    if (!port->open(QIODevice::ReadWrite)) {
        throw platform::EMessage(utf8(QStringLiteral("%1 (%2) kann nicht geöffnet werden: %3")
                                          .arg(PortName(settings.port), device, openFailureReason(*port, device))));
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
    ComHandle = std::move(port);
    openDevice = device;
    deviceGone = false;
}

void CloseComPort()
{
    if (ComHandle)
        ComHandle->close();
    ComHandle.reset();
    deviceGone = false;
}

void SendLine(const QByteArray &line)
{
    if (!ComHandle || !ComHandle->isOpen())
        return;
    const QByteArray bytes = line + '\r';
    for (const char byte : bytes) {
        ComHandle->write(&byte, 1);
        ComHandle->waitForBytesWritten(ByteWriteTimeoutMs);
    }
}

QByteArray ReadChunk()
{
    if (!ComHandle || !ComHandle->isOpen())
        return QByteArray();
    QDeadlineTimer deadline(ReadTimeoutMs, Qt::PreciseTimer);
    while (ComHandle->bytesAvailable() < ChunkSize && !portGone()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        ++readWaits;
        // A failing line makes every wait return at once: waiting again
        // would spin for the whole read time.
        if (!ComHandle->waitForReadyRead(int(left)) && ComHandle->error() != QSerialPort::TimeoutError)
            break;
    }
    return ComHandle->read(ChunkSize);
}

QByteArray ReadWaitingChunk()
{
    if (!ComHandle || !ComHandle->isOpen())
        return QByteArray();
    if (ComHandle->bytesAvailable() < ChunkSize && !portGone())
        ComHandle->waitForReadyRead(0); // take in what the system holds
    return ComHandle->read(ChunkSize);
}

QString PortLostReason()
{
    if (!ComHandle || !ComHandle->isOpen() || !portGone())
        return QString();
    // Qt's text for this error carries whatever the system said last, often
    // unrelated; what is known for sure is said here.
    if (!QFileInfo::exists(openDevice))
        return QStringLiteral("das Gerät ist nicht mehr vorhanden");
    return QStringLiteral("das Gerät antwortet nicht mehr (Ein-/Ausgabefehler)");
}

quint64 ReadWaitCount()
{
    return readWaits;
}
