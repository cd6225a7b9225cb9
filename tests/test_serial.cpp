// Serial access on a pseudo-terminal: port names, line settings, the bytes
// of a command line, chunked reads, failures to open.

#include "link/PortEntries.h"
#include "link/SerialAccess.h"
#include "platform/core/Errors.h"
#include "pty_fixture.h"

#include <QProcess>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const char PortAfterApplication[] = "--port-after-application";

// Child process: opens COM3 (mapped by the parent) in an application of
// its own and ends the application while the port is open. Exit code 0
// when neither the port nor a descriptor of its own on the device is left
// then (the parent's terminal descriptors are inherited).
int portAfterApplicationChild(int argc, char **argv)
{
    const QString device = PortDevice(3);
    const int inherited = DescriptorsOn(device);
    SerialConnection connection;
    UseComConnection(&connection);
    {
        QCoreApplication application(argc, argv);
        OpenComPort(PortSettings{3, 9600, 8});
        if (!ComHandle() || !ComHandle()->isOpen() || DescriptorsOn(device) != inherited + 1)
            return 2;
    }
    if (ComHandle())
        return 3;
    if (DescriptorsOn(device) != inherited)
        return 4;
    return 0;
}

} // namespace

class TestSerial : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void portDevice_data();
    void portDevice();
    void defaultsSetTheLine();
    void ratesArriveUnchanged_data();
    void ratesArriveUnchanged();
    void sendLineBytes_data();
    void sendLineBytes();
    void readChunkTakes28();
    void openFailures_data();
    void openFailures();
    void noPortNoHarm();
    void goneDeviceEndsReadsAtOnce();
    void goneOnlyWhenTheTerminalSays_data();
    void goneOnlyWhenTheTerminalSays();
    void quietPollAsksTheTerminalOnce();
    void busyPortNamed();
    void portEndsWithTheApplication();

private:
    SerialConnection m_serial;
};

void TestSerial::initTestCase()
{
    UseComConnection(&m_serial);
    // No serial devices of the machine in the messages: only the test's own.
    SetDeviceList([] { return QList<SerialDevice>{}; });
}

void TestSerial::cleanup()
{
    CloseComPort();
}

void TestSerial::portDevice_data()
{
    QTest::addColumn<QString>("where"); // "env", "home", "xdg", "both" or "none"
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<QString>("device"); // when not mapped

    QTest::newRow("folder from the environment") << "env" << 3 << true << QString();
    QTest::newRow("folder in the home") << "home" << 12 << true << QString();
    QTest::newRow("folder in XDG_CONFIG_HOME") << "xdg" << 12 << true << QString();
    QTest::newRow("environment wins over home") << "both" << 3 << true << QString();
    QTest::newRow("no entry: first port") << "none" << 1 << false << "/dev/ttyS0";
    QTest::newRow("no entry: port 19") << "none" << 19 << false << "/dev/ttyS18";
    QTest::newRow("entry for another port") << "env" << 4 << false << "/dev/ttyS3";
}

void TestSerial::portDevice()
{
    QFETCH(QString, where);
    QFETCH(int, port);
    QFETCH(bool, mapped);
    QFETCH(QString, device);

    // The real device: a plain file stands in, reached through two links,
    // so that the name given to the port is the resolved path.
    QTemporaryDir root;
    const QString target = root.filePath("ttyUSB0");
    QFile(target).open(QIODevice::WriteOnly);
    QFile::link(target, root.filePath("by-id"));
    const QString envFolder = root.filePath("env");
    const QString homePorts = root.filePath("home/.config/bravelko/ports");
    QDir().mkpath(envFolder);
    QDir().mkpath(homePorts);
    const QString decoy = root.filePath("decoy");
    QFile(decoy).open(QIODevice::WriteOnly);

    const QString xdgPorts = root.filePath("xdg/bravelko/ports");
    QDir().mkpath(xdgPorts);

    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("HOME", root.filePath("home").toLocal8Bit());
    qunsetenv("BRAVELKO_PORTS");
    qunsetenv("XDG_CONFIG_HOME");
    if (where == "xdg") {
        qputenv("XDG_CONFIG_HOME", root.filePath("xdg").toLocal8Bit());
        QFile::link(root.filePath("by-id"), xdgPorts + "/COM12");
        QFile::link(decoy, homePorts + "/COM12"); // not looked at
    }
    if (where == "env" || where == "both") {
        qputenv("BRAVELKO_PORTS", envFolder.toLocal8Bit());
        QFile::link(root.filePath("by-id"), envFolder + "/COM3");
    }
    if (where == "home")
        QFile::link(root.filePath("by-id"), homePorts + "/COM12");
    if (where == "both")
        QFile::link(decoy, homePorts + "/COM3");

    const QString got = PortDevice(port);
    qputenv("HOME", oldHome);
    if (hadXdg)
        qputenv("XDG_CONFIG_HOME", oldXdg);
    else
        qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("BRAVELKO_PORTS");
    QCOMPARE(got, mapped ? QFileInfo(target).canonicalFilePath() : device);
}

void TestSerial::defaultsSetTheLine()
{
    PtyLine line;
    QVERIFY(line.IsOpen());
    try {
        OpenComPort(PortSettings{3, 9600, 8});
    } catch (const platform::EMessage &e) {
        QFAIL(e.what());
    }
    QVERIFY(ComHandle() && ComHandle()->isOpen());

    termios tio{};
    QCOMPARE(::tcgetattr(line.Slave(), &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B9600));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

void TestSerial::ratesArriveUnchanged_data()
{
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<int>("dataBits");
    QTest::newRow("115200, 8 bits") << quint32(115200) << 8;
    QTest::newRow("921600, 8 bits") << quint32(921600) << 8;
}

void TestSerial::ratesArriveUnchanged()
{
    QFETCH(quint32, rate);
    QFETCH(int, dataBits);
    PtyLine line;
    try {
        OpenComPort(PortSettings{3, rate, dataBits});
    } catch (const platform::EMessage &e) {
        QFAIL(e.what());
    }
    QVERIFY(ComHandle());
    QCOMPARE(quint32(ComHandle()->baudRate()), rate);
    QCOMPARE(int(ComHandle()->dataBits()), dataBits);
    termios tio{};
    ::tcgetattr(line.Slave(), &tio);
    if (rate == 921600)
        QCOMPARE(::cfgetospeed(&tio), speed_t(B921600));
}

void TestSerial::sendLineBytes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("AT") << QByteArray("AT") << QByteArray("\x41\x54\x0D");
    QTest::newRow("empty line") << QByteArray() << QByteArray("\r");
    QTest::newRow("dial with blank") << QByteArray("ATD ") << QByteArray("ATD \r");
    QTest::newRow("high bytes stay") << QByteArray("\xE4\xFF") << QByteArray("\xE4\xFF\r");
}

void TestSerial::sendLineBytes()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, wire);
    PtyLine pty;
    OpenComPort(PortSettings{3, 9600, 8});
    SendLine(line);
    // Exactly these bytes and nothing after them (no LF).
    QCOMPARE(pty.Receive(wire.size() + 1, 200), wire);
}

void TestSerial::readChunkTakes28()
{
    PtyLine pty;
    OpenComPort(PortSettings{3, 9600, 8});
    QByteArray sent;
    for (int i = 0; i < 40; ++i)
        sent += char(i * 7); // holds bytes of value 0 (first) and above 127
    pty.Send(sent);
    const QByteArray first = ReadChunk();
    const QByteArray second = ReadChunk();
    QCOMPARE(first, sent.left(28));
    QCOMPARE(second, sent.mid(28));
    QCOMPARE(first.at(0), '\0');
    QVERIFY(ReadWaitingChunk().isEmpty());
}

void TestSerial::openFailures_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("target");  // what COM3's entry leads to
    QTest::addColumn<QString>("message"); // %1: that, %2: the ports folder

    QTest::newRow("port 0") << 0 << "ttyUSB9"
                            << "COM0 gibt es nicht: erlaubt sind die Ports 1 bis 19";
    QTest::newRow("port 20") << 20 << "ttyUSB9"
                             << "COM20 gibt es nicht: erlaubt sind die Ports 1 bis 19";
    QTest::newRow("negative") << -1 << "ttyUSB9"
                              << "COM-1 gibt es nicht: erlaubt sind die Ports 1 bis 19";
    // The reasons in German, whatever language the system speaks.
    QTest::newRow("missing device") << 3 << "ttyUSB9"
                                    << "COM3 (%1) kann nicht geöffnet werden: das Gerät ist nicht vorhanden "
                                       "(Zuordnung COM3 in %2)";
    QTest::newRow("a plain file") << 3 << "file"
                                  << "COM3 (%1) kann nicht geöffnet werden: das ist keine serielle Schnittstelle "
                                     "(Zuordnung COM3 in %2)";
    QTest::newRow("a folder") << 3 << "folder"
                              << "COM3 (%1) kann nicht geöffnet werden: ist ein Ordner (Zuordnung COM3 in %2)";
}

void TestSerial::openFailures()
{
    QFETCH(int, port);
    QFETCH(QString, target);
    QFETCH(QString, message);
    PtyLine pty;
    const QString device = pty.Folder() + "/" + target;
    if (target == "file")
        QVERIFY(QFile(device).open(QIODevice::WriteOnly));
    else if (target == "folder")
        QVERIFY(QDir().mkpath(device));
    pty.MapPort(3, device);
    try {
        OpenComPort(PortSettings{port, 9600, 8});
        QFAIL("the port opened");
    } catch (const platform::EMessage &e) {
        QCOMPARE(QString::fromUtf8(e.what()), message.contains("%1") ? message.arg(device, pty.Folder()) : message);
    }
    QVERIFY(!ComHandle());
}

void TestSerial::noPortNoHarm()
{
    QVERIFY(!ComHandle());
    SendLine("AT");
    QVERIFY(ReadChunk().isEmpty());
    QVERIFY(ReadWaitingChunk().isEmpty());
    CloseComPort();
}

void TestSerial::goneDeviceEndsReadsAtOnce()
{
    PtyLine pty;
    OpenComPort(PortSettings{3, 9600, 8});
    pty.Send("CAM_B\r\nFF D8");
    QCOMPARE(ReadWaitingChunk(), QByteArray("CAM_B\r\nFF D8"));
    QVERIFY(PortLostReason().isEmpty());

    pty.Vanish();
    // A wait finds the hang-up; no read waits after that, however often
    // the poll asks.
    const quint64 before = ReadWaitCount();
    QVERIFY(ReadChunk().isEmpty());
    for (int i = 0; i < 5; ++i) {
        QVERIFY(ReadChunk().isEmpty());
        QVERIFY(ReadWaitingChunk().isEmpty());
    }
    QVERIFY(ReadWaitCount() - before <= 3); // a spinning read counts thousands
    QCOMPARE(PortLostReason(), QStringLiteral("das Gerät ist nicht mehr vorhanden"));
    SendLine("BILD"); // goes nowhere, harmlessly
    CloseComPort();
    QVERIFY(PortLostReason().isEmpty());
}

void TestSerial::goneOnlyWhenTheTerminalSays_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("staleErrno"); // for "stale": what errno holds
    QTest::addColumn<QString>("reason"); // empty: the port works on

    // Qt's own read notification comes in after the bytes were taken and
    // reads nothing: it sets an error from whatever errno held. A stale
    // EAGAIN (any non-blocking read of the program leaves one) becomes a
    // resource error and stops Qt watching the port.
    QTest::newRow("stale EAGAIN, notification reads nothing") << "stale" << EAGAIN << QString();
    QTest::newRow("stale EIO, notification reads nothing") << "stale" << EIO << QString();
    QTest::newRow("stale EBADF, notification reads nothing") << "stale" << EBADF << QString();
    QTest::newRow("stale EINTR, notification reads nothing") << "stale" << EINTR << QString();
    QTest::newRow("a read with nothing waiting") << "quiet" << 0 << QString();
    QTest::newRow("the other side closed") << "hangup" << 0 << "das Gerät ist nicht mehr vorhanden";
    QTest::newRow("the device node removed") << "node" << 0 << "das Gerät ist nicht mehr vorhanden";
}

void TestSerial::goneOnlyWhenTheTerminalSays()
{
    QFETCH(QString, fault);
    QFETCH(int, staleErrno);
    QFETCH(QString, reason);
    PtyLine pty(3, fault == "node");
    if (!pty.IsOpen() && fault == "node")
        QSKIP("no terminal file system of its own can be mounted here");
    QVERIFY(pty.IsOpen());
    OpenComPort(PortSettings{3, 9600, 8});
    pty.Send("OK CONBA\r\n");
    QCOMPARE(ReadWaitingChunk(), QByteArray("OK CONBA\r\n"));

    if (fault == "stale") {
        const QList<QSocketNotifier *> notifiers = ComHandle()->findChildren<QSocketNotifier *>();
        const auto reader = std::find_if(notifiers.begin(), notifiers.end(),
                                         [](QSocketNotifier *n) { return n->type() == QSocketNotifier::Read; });
        QVERIFY(reader != notifiers.end());
        QEvent activated(QEvent::SockAct);
        errno = staleErrno;
        QCoreApplication::sendEvent(*reader, &activated);
        QVERIFY(ComHandle()->error() != QSerialPort::NoError); // Qt took the errno
    } else if (fault == "quiet") {
        QVERIFY(ReadChunk().isEmpty());
    } else if (fault == "hangup") {
        pty.CloseOtherSide();
    } else if (fault == "node") {
        pty.RemoveNode();
        QVERIFY(!QFileInfo::exists(pty.SlavePath()));
        // The terminal itself still works: only its path says it is gone.
        termios tio{};
        QCOMPARE(::tcgetattr(pty.Slave(), &tio), 0);
    }

    if (!reason.isEmpty()) {
        QVERIFY(ReadChunk().isEmpty());
        QCOMPARE(PortLostReason(), reason);
        return;
    }
    // The port works on: a chunk that arrives in the middle of the read
    // is taken in by Qt's notification and ends the read.
    const QByteArray chunk = "CAM_B\r\nFF D8 FF E0 00 10 4A ";
    QCOMPARE(chunk.size(), ChunkSize);
    QTimer::singleShot(50, this, [&pty, chunk] { pty.Send(chunk); });
    QCOMPARE(ReadChunk(), chunk);
    QVERIFY(PortLostReason().isEmpty());
    QCOMPARE(ComHandle()->error(), QSerialPort::NoError);
}

void TestSerial::quietPollAsksTheTerminalOnce()
{
    // A poll of a quiet line: the read waits its full time, then the
    // waiting bytes and the device's state are looked at. The terminal is
    // asked once for all of it; a line about to go out asks again.
    PtyLine pty;
    OpenComPort(PortSettings{3, 9600, 8});
    const quint64 before = m_serial.TerminalCheckCount();
    QVERIFY(ReadChunk().isEmpty());
    QVERIFY(ReadWaitingChunk().isEmpty());
    QVERIFY(PortLostReason().isEmpty());
    QCOMPARE(m_serial.TerminalCheckCount() - before, 1u);
    m_serial.AskAgain();
    QVERIFY(PortLostReason().isEmpty());
    QCOMPARE(m_serial.TerminalCheckCount() - before, 2u);

    // A poll that takes a chunk and the rest after it asks once as well;
    // again only when Qt reports an error meanwhile (Qt 6.4 calls a read
    // notification that finds the bytes taken already an error).
    QByteArray sent;
    for (int i = 0; i < 40; ++i)
        sent += char('A' + i % 26);
    QSignalSpy errors(ComHandle(), &QSerialPort::errorOccurred);
    QTimer::singleShot(0, this, [&pty, sent] { pty.Send(sent); });
    QCOMPARE(ReadChunk(), sent.left(ChunkSize));
    QCOMPARE(ReadWaitingChunk(), sent.mid(ChunkSize));
    QVERIFY(ReadWaitingChunk().isEmpty());
    QVERIFY(PortLostReason().isEmpty());
    const quint64 reported = quint64(std::count_if(errors.cbegin(), errors.cend(), [](const QList<QVariant> &e) {
        const auto error = e.at(0).value<QSerialPort::SerialPortError>();
        return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
    }));
    const quint64 checks = m_serial.TerminalCheckCount() - before;
    QVERIFY2(checks >= 3u && checks <= 3u + reported, qPrintable(QStringLiteral("%1, %2").arg(checks).arg(reported)));

    // A hang-up in the middle of the read ends its wait (the wait ends
    // before its time, so the read asks the terminal again), and the same
    // poll finds the device gone: the terminal is not asked once more.
    QTimer::singleShot(0, this, [&pty] { pty.CloseOtherSide(); });
    const quint64 beforeHangUp = m_serial.TerminalCheckCount();
    const quint64 waitsBefore = m_serial.ReadWaitCount();
    QVERIFY(ReadChunk().isEmpty());
    QCOMPARE(m_serial.ReadWaitCount() - waitsBefore, 1u);
    QCOMPARE(m_serial.TerminalCheckCount() - beforeHangUp, 2u);
    QCOMPARE(PortLostReason(), QStringLiteral("das Gerät ist nicht mehr vorhanden"));
    QCOMPARE(m_serial.TerminalCheckCount() - beforeHangUp, 2u);
}

void TestSerial::busyPortNamed()
{
    // Another program holds the port: Qt's lock file for the device.
    PtyLine pty;
    QSerialPort other;
    other.setPortName(pty.SlavePath());
    QVERIFY(other.open(QIODevice::ReadWrite));
    try {
        OpenComPort(PortSettings{3, 9600, 8});
        QFAIL("the port opened twice");
    } catch (const platform::EMessage &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("COM3 (%1) kann nicht geöffnet werden: der Anschluss wird bereits von einem "
                                "anderen Programm benutzt (Zuordnung COM3 in %2)")
                     .arg(pty.SlavePath(), pty.Folder()));
    }
    QVERIFY(!ComHandle());
    other.close();
    OpenComPort(PortSettings{3, 9600, 8});
    QVERIFY(ComHandle() && ComHandle()->isOpen());
}

void TestSerial::portEndsWithTheApplication()
{
    // A connection still open when the application ends goes with it,
    // silently.
    PtyLine pty;
    QVERIFY(pty.IsOpen());
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(PortAfterApplication)});
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.readAllStandardError(), QByteArray());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], PortAfterApplication) == 0)
        return portAfterApplicationChild(argc, argv);
    QCoreApplication application(argc, argv);
    TestSerial test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_serial.moc"
