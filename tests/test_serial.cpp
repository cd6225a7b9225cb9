// Serial access on a pseudo-terminal: port names, line settings, the bytes
// of a command line, chunked reads, failures to open.

#include "link/SerialAccess.h"
#include "platform/Errors.h"
#include "pty_fixture.h"

#include <QSerialPort>
#include <QtTest>

class TestSerial : public QObject {
    Q_OBJECT
private slots:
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
    void busyPortNamed();
};

void TestSerial::cleanup()
{
    CloseComPort();
}

void TestSerial::portDevice_data()
{
    QTest::addColumn<QString>("where"); // "env", "home" or "none"
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<QString>("device"); // when not mapped

    QTest::newRow("folder from the environment") << "env" << 3 << true << QString();
    QTest::newRow("folder in the home") << "home" << 12 << true << QString();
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

    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", root.filePath("home").toLocal8Bit());
    qunsetenv("BRAVELKO_PORTS");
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
    QVERIFY(ComHandle && ComHandle->isOpen());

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
    QVERIFY(ComHandle);
    QCOMPARE(quint32(ComHandle->baudRate()), rate);
    QCOMPARE(int(ComHandle->dataBits()), dataBits);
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
    QTest::addColumn<QString>("message"); // %1: the missing device

    QTest::newRow("port 0") << 0 << "COM0 gibt es nicht: erlaubt sind die Ports 1 bis 19";
    QTest::newRow("port 20") << 20 << "COM20 gibt es nicht: erlaubt sind die Ports 1 bis 19";
    QTest::newRow("negative") << -1 << "COM-1 gibt es nicht: erlaubt sind die Ports 1 bis 19";
    QTest::newRow("missing device") << 3 << "COM3 (%1) kann nicht geöffnet werden: No such file or directory";
}

void TestSerial::openFailures()
{
    QFETCH(int, port);
    QFETCH(QString, message);
    PtyLine pty;
    const QString missing = pty.Folder() + "/ttyUSB9";
    pty.MapPort(3, missing);
    try {
        OpenComPort(PortSettings{port, 9600, 8});
        QFAIL("the port opened");
    } catch (const platform::EMessage &e) {
        QCOMPARE(QString::fromUtf8(e.what()), message.contains("%1") ? message.arg(missing) : message);
    }
    QVERIFY(!ComHandle);
}

void TestSerial::noPortNoHarm()
{
    QVERIFY(!ComHandle);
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
                                "anderen Programm benutzt")
                     .arg(pty.SlavePath()));
    }
    QVERIFY(!ComHandle);
    other.close();
    OpenComPort(PortSettings{3, 9600, 8});
    QVERIFY(ComHandle && ComHandle->isOpen());
}

QTEST_GUILESS_MAIN(TestSerial)
#include "test_serial.moc"
