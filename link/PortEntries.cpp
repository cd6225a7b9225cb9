/*
 * Ties port numbers to serial devices through symlinks in one folder and answers lookups in both
 * directions. Matching works on canonical paths: what PortDevice() gives for a port and what the
 * device list names are both resolved to the end of their links, so an entry, a by-id name and a
 * plain device path meet as equal strings. AssignPort() and RemovePortEntry() change the folder,
 * and the lookups read it anew at each call, so a change shows at once. The only state kept here
 * is the routine that lists the devices.
 */
#include "PortEntries.h"

#include "PortNumbers.h"

#include "platform/ConfigFolder.h"
#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

DeviceListRoutine &deviceListRoutine()
{
    // Made at the first call, so it is ready however early in the program's start it is asked for.
    static DeviceListRoutine routine;
    return routine;
}

fs::path nativePath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString reasonOf(const std::error_code &error)
{
#if defined(Q_OS_WIN)
    return QString::fromLocal8Bit(error.message());
#else
    return QString::fromStdString(platform::SystemReason(error.value()));
#endif
}

[[noreturn]] void fail(const QString &message)
{
    throw platform::EMessage(message.toStdString());
}

// The device a path leads to, links resolved; empty when it leads nowhere.
QString deviceBehind(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// For each port number, the device it stands for now (index 0 unused;
// empty where that device is missing).
QStringList portDevices()
{
    // One slot more than the last port, so that the port number is the index: 20 slots for ports 1
    // to 19.
    QStringList devices(LastPort + 1);
    for (int port = FirstPort; port <= LastPort; ++port)
        devices[port] = deviceBehind(PortDevice(port));
    return devices;
}

QList<int> portsOf(const QStringList &devices, const SerialDevice &device)
{
    QList<int> ports;
    const QString behind = deviceBehind(device.device);
    // Ports whose device is missing are empty strings in the list too. Without this return, a
    // device that can't be resolved would match every one of them.
    if (behind.isEmpty())
        return ports;
    for (int port = FirstPort; port <= LastPort; ++port) {
        if (devices[port] == behind)
            ports << port;
    }
    return ports;
}

} // namespace

QString PortFolder()
{
    if (qEnvironmentVariableIsSet("BRAVELKO_PORTS"))
        return qEnvironmentVariable("BRAVELKO_PORTS");
    return platform::ConfigFolder() + QStringLiteral("/ports");
}

QString PortEntryPath(int port)
{
    return QDir(PortFolder()).filePath(PortName(port));
}

QString PortDevice(int port)
{
#if defined(Q_OS_WIN)
    // Windows opens names above COM9 only with the device prefix: 9 gives "COM9", 10 gives
    // "\\.\COM10".
    if (port > 9)
        return QStringLiteral("\\\\.\\") + PortName(port);
    return PortName(port);
#else
    const QFileInfo entry(PortEntryPath(port));
    // Asked before exists(), which follows the link and is false when the device is unplugged.
    // Such an entry must not fall through to the ttyS device below, which is a different one.
    if (entry.isSymLink()) {
        // The device the link ends at; a link to nothing names its target,
        // so that the message says which device is missing.
        const QString device = entry.canonicalFilePath();
        return device.isEmpty() ? entry.symLinkTarget() : device;
    }
    if (entry.exists())
        return entry.absoluteFilePath();
    // Port 3 without an entry is /dev/ttyS2, whether or not that device exists.
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}

QList<SerialDevice> PresentSerialDevices()
{
    const DeviceListRoutine &routine = deviceListRoutine();
    return routine ? routine() : SystemSerialDevices();
}

void SetDeviceList(DeviceListRoutine routine)
{
    deviceListRoutine() = std::move(routine);
}

QList<SerialDevice> SystemSerialDevices()
{
    QList<SerialDevice> devices;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        SerialDevice d;
        d.device = info.systemLocation();
        d.stableName = StableName(d.device);
        // Trimming turns a text of blanks into an empty one, which DeviceLabel() then leaves out.
        d.maker = info.manufacturer().trimmed();
        d.product = info.description().trimmed();
        d.serialNumber = info.serialNumber().trimmed();
        devices << d;
    }
    return devices;
}

QString StableName(const QString &device, const QString &byIdFolder)
{
    const QString behind = deviceBehind(device);
    // A dangling link in the folder resolves to an empty path as well and would otherwise count as
    // a match.
    if (behind.isEmpty())
        return QString();
    const QDir folder(byIdFolder);
    // QDir::System is needed because Qt counts links to device nodes as system files. Sorting by
    // name makes the choice repeatable when several links lead to one device. A missing folder
    // gives an empty list.
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        QString path = folder.filePath(name);
        if (deviceBehind(path) == behind)
            return path;
    }
    return QString();
}

QList<int> PortsOfDevice(const SerialDevice &device)
{
    return portsOf(portDevices(), device);
}

QList<QList<int>> PortsOfDevices(const QList<SerialDevice> &devices)
{
    QList<QList<int>> ports;
    if (devices.isEmpty())
        return ports;
    // The ports are resolved once here instead of once per device.
    const QStringList behind = portDevices();
    for (const SerialDevice &d : devices)
        ports << portsOf(behind, d);
    return ports;
}

bool HasPortEntry(int port)
{
    std::error_code ec;
    // Looks at the link itself, so an entry whose device is unplugged still counts. A status that
    // can't be read gives false.
    return fs::symlink_status(nativePath(PortEntryPath(port)), ec).type() != fs::file_type::not_found && !ec;
}

QList<PortEntry> PortEntries()
{
    QList<PortEntry> entries;
    for (int port = FirstPort; port <= LastPort; ++port) {
        const QFileInfo info(PortEntryPath(port));
        // exists() alone would skip links whose device is missing; these are listed, with an empty
        // device.
        if (!info.isSymLink() && !info.exists())
            continue;
        PortEntry e;
        e.port = port;
        e.link = info.isSymLink();
        if (e.link)
            e.target = info.symLinkTarget();
        e.device = info.canonicalFilePath();
        entries << e;
    }
    return entries;
}

void AssignPort(int port, const SerialDevice &device)
{
    // Comes first, so that a number such as 0 or 20 creates neither the folder nor an entry.
    CheckPortNumber(port);
    const QString folder = PortFolder();
    const QString entry = PortEntryPath(port);
    // A by-id name still leads to the same adapter when it comes back under another ttyUSB number.
    const QString target = device.stableName.isEmpty() ? device.device : device.stableName;
    if (target.isEmpty())
        fail(QStringLiteral("%1 kann nicht zugeordnet werden: kein Gerät gewählt").arg(PortName(port)));

    std::error_code ec;
    fs::create_directories(nativePath(folder), ec);
    if (ec)
        fail(QStringLiteral("Ordner %1 für die Zuordnungen kann nicht angelegt werden: %2").arg(folder, reasonOf(ec)));

    // Only a symlink is replaced: a device node or a file of that name was
    // put there by someone else.
    const fs::file_status old = fs::symlink_status(nativePath(entry), ec);
    // symlink_status() does not follow the link, so a link to a device node passes as a symlink
    // and only a real node or file is refused.
    if (!ec && old.type() != fs::file_type::not_found && old.type() != fs::file_type::symlink)
        fail(QStringLiteral("%1 ist keine Verknüpfung und wird nicht ersetzt; für eine neue Zuordnung "
                            "von %2 bitte selbst entfernen")
                 .arg(entry, PortName(port)));

    // The new link is made under a name of its own and then renamed onto
    // the entry: the entry is at each moment the old link or the new one.
    const QString staging = QDir(folder).filePath(
        QStringLiteral(".%1.neu-%2").arg(PortName(port)).arg(QCoreApplication::applicationPid()));
    // create_symlink() fails on a name already taken, so a leftover has to go first. The process
    // number in the name keeps two running programs apart.
    if (fs::symlink_status(nativePath(staging), ec).type() == fs::file_type::symlink)
        fs::remove(nativePath(staging), ec); // left by an attempt that was cut short
    fs::create_symlink(nativePath(target), nativePath(staging), ec);
    if (ec)
        fail(QStringLiteral("Zuordnung %1 kann nicht angelegt werden: %2").arg(entry, reasonOf(ec)));
    // Both names lie in the same folder, so this is a plain rename within one file system. It
    // replaces the old link itself, not the device behind it.
    fs::rename(nativePath(staging), nativePath(entry), ec);
    if (ec) {
        // A separate code, so that the clean-up does not overwrite the rename's reason, which the
        // message reports.
        std::error_code ignored;
        fs::remove(nativePath(staging), ignored);
        fail(QStringLiteral("Zuordnung %1 kann nicht angelegt werden: %2").arg(entry, reasonOf(ec)));
    }
}

void RemovePortEntry(int port)
{
    CheckPortNumber(port);
    const QString entry = PortEntryPath(port);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(nativePath(entry), ec);
    // Tested before ec, because a missing entry may set ec too and would then get the general
    // message.
    if (status.type() == fs::file_type::not_found)
        fail(QStringLiteral("%1 hat keine Zuordnung in %2").arg(PortName(port), PortFolder()));
    if (ec)
        fail(QStringLiteral("Zuordnung %1 kann nicht entfernt werden: %2").arg(entry, reasonOf(ec)));
    if (status.type() != fs::file_type::symlink)
        fail(QStringLiteral("%1 ist keine Verknüpfung und wird nicht entfernt").arg(entry));
    // Removes the link only; the device it names stays.
    fs::remove(nativePath(entry), ec);
    if (ec)
        fail(QStringLiteral("Zuordnung %1 kann nicht entfernt werden: %2").arg(entry, reasonOf(ec)));
}

QList<SerialDevice> UnassignedSerialDevices()
{
    QList<SerialDevice> unassigned;
    const QList<SerialDevice> present = PresentSerialDevices();
    const QList<QList<int>> ports = PortsOfDevices(present);
    for (qsizetype i = 0; i < present.size(); ++i) {
        // ports[i] belongs to present[i]. The ttyS fallback counts as well: /dev/ttyS0 is not
        // listed here while COM1 has no entry.
        if (ports[i].isEmpty())
            unassigned << present[i];
    }
    return unassigned;
}

QString DeviceLabel(const SerialDevice &device)
{
    QStringList about;
    if (!device.maker.isEmpty())
        about << device.maker;
    // Some adapters give their maker's name as the product too.
    if (!device.product.isEmpty() && device.product != device.maker)
        about << device.product;
    if (about.isEmpty())
        return device.device;
    return QStringLiteral("%1 (%2)").arg(device.device, about.join(QLatin1Char(' ')));
}
