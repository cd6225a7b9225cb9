#include "SerialAccess.h"

#include "platform/Errors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QtGlobal>

std::unique_ptr<QSerialPort> ComHandle;

namespace {

constexpr int FirstPort = 1;
constexpr int LastPort = 19;
// A single command byte goes out in far less; bounded so that a line that
// takes nothing can't hang the program.
constexpr int ByteWriteTimeoutMs = 1000;

std::string utf8(const QString &s)
{
    return s.toUtf8().toStdString();
}

#if !defined(Q_OS_WIN)
QString portFolder()
{
    if (qEnvironmentVariableIsSet("BRAVELKO_PORTS"))
        return qEnvironmentVariable("BRAVELKO_PORTS");
    return QDir::homePath() + QStringLiteral("/.config/bravelko/ports");
}
#endif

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
                                          .arg(PortName(settings.port), device, port->errorString())));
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
}

void CloseComPort()
{
    if (ComHandle)
        ComHandle->close();
    ComHandle.reset();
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
    while (ComHandle->bytesAvailable() < ChunkSize) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        ComHandle->waitForReadyRead(int(left));
    }
    return ComHandle->read(ChunkSize);
}

QByteArray ReadWaitingChunk()
{
    if (!ComHandle || !ComHandle->isOpen())
        return QByteArray();
    if (ComHandle->bytesAvailable() < ChunkSize)
        ComHandle->waitForReadyRead(0); // take in what the system holds
    return ComHandle->read(ChunkSize);
}
