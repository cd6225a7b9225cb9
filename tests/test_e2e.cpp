// The whole program against the simulated camera: the real windows
// (offscreen) with their real timers, bravelko-sim on a pseudo-terminal
// mapped as COM3. The command pauses are cut to a fiftieth; everything else
// runs as in use.

#include "picture/JpegDecode.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/core/SystemReason.h"
#include "platform/BlockingWait.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"
#include "portdialog/Unit3.h"
#include "tools/sim/Device.h"

#include "Simulator.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

namespace {

// The pictures SAVE_<stamp>.jpg in the current directory, by stamp.
QStringList picturesNamed(const QString &saveName)
{
    return PictureNames(QDir::currentPath(), saveName + QStringLiteral("_*.jpg"));
}

QList<QByteArray> contents(const QStringList &names)
{
    QList<QByteArray> all;
    for (const QString &n : names)
        all << FileBytes(n);
    return all;
}

QStringList sentLines()
{
    const QString text = Form2->Memo3->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// Picture n as the camera holds it (with ten stored, of which the first
// five are the ones it holds by default).
QByteArray storedPicture(int n)
{
    static const sim::Device device([] {
        sim::DeviceConfig config;
        config.storedPictures = 10;
        return config;
    }());
    const std::string &jpeg = device.StoredPicture(n);
    return QByteArray(jpeg.data(), qsizetype(jpeg.size()));
}

// How long the camera's block for "BILD" is on the line, after the
// settings the window sends before it.
qsizetype requestedBlockSize()
{
    sim::Device device;
    for (const sim::Answer &answer : device.Receive("CONBA\rCONSI\rCONRL\rCONDH\rBILD\r"))
        if (answer.isBlock)
            return qsizetype(answer.bytes.size());
    return -1;
}

QImage decoded(const QByteArray &jpeg)
{
    return DecodeJpegImage(jpeg).image;
}

// Lets the program run for the given time with its real timers.
void runFor(int ms)
{
    QTest::qWait(ms);
}

// Lets the program run until its live tick has run `ticks` more times;
// false when that took longer than a minute.
bool runLiveTicks(int ticks)
{
    QSignalSpy fired(Form1->Timer1, &platform::TTimer::fired);
    return QTest::qWaitFor([&fired, ticks] { return fired.count() >= ticks; }, 60000);
}

} // namespace

class TestE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hexPictureRequest_data();
    void hexPictureRequest();
    void downloadSeriesRunsUntilNoPicture();
    void eightDownloadsWithLinkWindowShown();
    void deviceVanishesInPicture();
    void uncreatablePictureWrittenOnceNameFixed();
    void binaryPicturesConvertedFromCaptureFile();

private:
    // Starts the camera on COM3 with these options added to the common ones.
    bool startCamera(const QStringList &options);
    QString sentPicture(int k) const { return m_simDir->filePath(QStringLiteral("sent_%1.jpg").arg(k)); }
    QString teeFile() const { return m_simDir->filePath(QStringLiteral("line.bin")); }
    // Waits until everything the camera put on the line has been polled.
    bool lineDrained();

    QTemporaryDir m_cwd;
    std::unique_ptr<QTemporaryDir> m_simDir; // the camera's copies of what it sent
    QTemporaryDir m_ports;
    QString m_oldCwd;
    QStringList m_messages;
    std::unique_ptr<Simulator> m_camera;
    platform::SleepHandler m_oldSleep;
};

void TestE2E::initTestCase()
{
    QVERIFY(m_cwd.isValid());
    QVERIFY(m_ports.isValid());
    platform::SetErrorPresenter([this](const QString &text, const QString &) { m_messages << text; });
    // Every pause a fiftieth as long, with the same rules: no timer handler
    // runs meanwhile.
    m_oldSleep = platform::SetSleepHandler([](std::uint32_t ms) { platform::BlockingWait(ms / 50); });
    qputenv("BRAVELKO_PORTS", m_ports.path().toLocal8Bit());
    m_oldCwd = QDir::currentPath();
}

void TestE2E::init()
{
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        name += QLatin1Char('_') + QString::fromLatin1(QTest::currentDataTag());
    const QString dir = m_cwd.filePath(name);
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir::setCurrent(dir));
    m_messages.clear();
    m_simDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_simDir->isValid());
    m_camera = std::make_unique<Simulator>();
    CreateForms();
}

void TestE2E::cleanup()
{
    Form2->Button3->click();
    DestroyForms();
    m_camera.reset();
    m_simDir.reset();
    QDir::setCurrent(m_oldCwd);
}

bool TestE2E::startCamera(const QStringList &options)
{
    m_camera->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    return m_camera->Start(QStringList{"--ports", m_ports.path(), "--com", "3", "--connect-delay", "0", "--save-dir",
                                       m_simDir->path(), "--tee", teeFile()}
                           + options)
           && QFileInfo(m_ports.filePath("COM3")).isSymLink();
}

bool TestE2E::lineDrained()
{
    QDeadlineTimer guard(10000);
    while (!guard.hasExpired()) {
        if (Form2->BytesReceived() == quint64(QFileInfo(teeFile()).size()))
            return true;
        runFor(20);
    }
    return false;
}

void TestE2E::hexPictureRequest_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("unfinishedTicks"); // at least
    QTest::addColumn<bool>("lineBreakKept");  // surely, else it may be
    QTest::newRow("at once") << QStringList{"--rate", "0"} << 0 << false;
    // 115200 bit/s: the small hex picture takes about 1.5 s, and a pause
    // of 300 ms in the middle; the live cycle sees the block unfinished at
    // many ticks, and writes it once.
    QTest::newRow("in pieces") << QStringList{"--rate", "115200", "--stall-after", "6000", "--stall-ms", "300"} << 20
                               << false;
    // The end marker's line break a second after the marker, so that it
    // comes after the tick that writes the picture (a read waits at most
    // 380 ms for a whole chunk): it stays for the next scan.
    const qsizetype block = requestedBlockSize();
    QVERIFY(block > 2);
    QTest::newRow("line break after the picture's tick")
        << QStringList{"--rate", "0", "--stall-after", QString::number(block - 2), "--stall-ms", "1000"} << 0 << true;
}

void TestE2E::hexPictureRequest()
{
    QFETCH(QStringList, options);
    QFETCH(int, unfinishedTicks);
    QFETCH(bool, lineBreakKept);
    QVERIFY(startCamera(options));
    Form1->CheckBox8->setChecked(false);
    Form1->CheckBox9->setChecked(false);
    const QImage placeholder = Form1->Image1->Picture();
    int ticksUnfinished = 0;
    connect(Form1->Timer1, &platform::TTimer::fired, this, [&ticksUnfinished] {
        const QByteArray &text = Form2->Memo1->Text();
        if (text.contains("CAM_B") && !text.contains("CAM_E"))
            ++ticksUnfinished;
    });

    Form1->Button4->click();
    QTRY_VERIFY_WITH_TIMEOUT(picturesNamed("Kamera").size() == 1, 15000);
    QVERIFY(lineDrained());
    QVERIFY(runLiveTicks(10)); // more ticks over the emptied text write nothing

    QVERIFY2(ticksUnfinished >= unfinishedTicks, qPrintable(QString::number(ticksUnfinished)));
    const QByteArray sent = FileBytes(sentPicture(1));
    QVERIFY(sent.startsWith("\xFF\xD8"));
    QCOMPARE(contents(picturesNamed("Kamera")), QList<QByteArray>{sent});
    QCOMPARE(Form1->LastPictureName, picturesNamed("Kamera").first());
    QCOMPARE(Form1->Image1->Picture(), decoded(sent));
    QVERIFY(Form1->Image1->Picture() != placeholder);
    // The text up to the picture's tick is emptied; what came after that
    // tick stays for the next scan: at most the end marker's line break,
    // when the poll took it in after the tick that found the marker.
    QVERIFY2(QByteArray("\r\n").endsWith(Form2->Memo1->Text()), Form2->Memo1->Text().toPercentEncoding().constData());
    if (lineBreakKept)
        QCOMPARE(Form2->Memo1->Text(), QByteArray("\r\n"));
    QCOMPARE(sentLines(), (QStringList{"CONBA", "CONSI", "CONRL", "CONDH", "BILD"}));

    // Every byte on the line, acknowledgements and block, in order.
    Form1->COMschlieen1->trigger();
    const QByteArray line = FileBytes(teeFile());
    QVERIFY(line.startsWith("OK CONBA\r\nOK CONSI\r\nOK CONRL\r\nOK CONDH\r\nCAM_B\r\n"));
    QVERIFY(line.endsWith("CAM_E\r\n"));
    QVERIFY(line.size() > 3 * sent.size());
    QCOMPARE(FileBytes(Form2->Capture().FileName()), line);
    QVERIFY(m_messages.isEmpty());
}

void TestE2E::downloadSeriesRunsUntilNoPicture()
{
    QVERIFY(startCamera({"--rate", "0"}));
    Form1->CheckBox8->setChecked(false);
    QCOMPARE(Form1->Edit4->text(), QStringLiteral("2"));

    Form1->Button4->click();
    QTRY_VERIFY_WITH_TIMEOUT(sentLines().endsWith("6"), 10000);
    QVERIFY(lineDrained());
    QVERIFY(runLiveTicks(15)); // the camera has no picture 6: nothing comes, nothing more goes

    QCOMPARE(sentLines(), (QStringList{"CONBA", "CONSI", "CONRL", "CONDH", "BILD", "BILDE", "3", "BILDE", "4", "BILDE",
                                       "5", "BILDE", "6"}));
    QCOMPARE(Form1->Edit4->text(), QStringLiteral("6"));
    const QList<QByteArray> written = contents(picturesNamed("Kamera"));
    QCOMPARE(written.size(), 4);
    QCOMPARE(written[0], FileBytes(sentPicture(1)));
    for (int n = 3; n <= 5; ++n) {
        QCOMPARE(written[n - 2], storedPicture(n));
        QCOMPARE(written[n - 2], FileBytes(sentPicture(n - 1)));
    }
    QVERIFY(!QFile::exists(sentPicture(5)));
    QCOMPARE(Form1->Image1->Picture(), decoded(storedPicture(5)));

    Form1->COMschlieen1->trigger();
    QCOMPARE(FileBytes(Form2->Capture().FileName()), FileBytes(teeFile()));
    QVERIFY(m_messages.isEmpty());
}

void TestE2E::eightDownloadsWithLinkWindowShown()
{
    // The link window shows every line and every byte meanwhile, and the
    // port sees a quiet line between the pictures: a port that is well must
    // never be taken for gone.
    QVERIFY(startCamera({"--rate", "0", "--stored", "10"}));
    // A busy desktop: Qt's read notification for the port comes in after
    // the bytes were taken, with EAGAIN left in errno by a non-blocking
    // read elsewhere (the display connection's, on a real desktop). Qt then
    // reads nothing and reports an error.
    int staleNotifications = 0;
    QTimer desktop;
    connect(&desktop, &QTimer::timeout, this, [&staleNotifications] {
        if (!ComHandle() || !ComHandle()->isOpen())
            return;
        int waiting = 0;
        if (::ioctl(int(ComHandle()->handle()), FIONREAD, &waiting) != 0 || waiting > 0)
            return;
        for (QSocketNotifier *n : ComHandle()->findChildren<QSocketNotifier *>()) {
            if (n->type() != QSocketNotifier::Read || !n->isEnabled())
                continue;
            QEvent activated(QEvent::SockAct);
            errno = EAGAIN;
            QCoreApplication::sendEvent(n, &activated);
            ++staleNotifications;
        }
    });
    desktop.start(7);
    Form1->CheckBox8->setChecked(false);
    Form1->Listenansicht1->trigger();
    QVERIFY(Form2->isVisible());
    Form1->Edit4->setText(QStringLiteral("3"));

    Form1->Button2->click();
    QTRY_VERIFY_WITH_TIMEOUT(sentLines().endsWith("11"), 60000);
    QVERIFY(lineDrained());
    QVERIFY(runLiveTicks(15));

    QStringList expectedLines;
    for (int n = 3; n <= 11; ++n)
        expectedLines << "BILDE" << QString::number(n);
    QCOMPARE(sentLines(), expectedLines);
    const QList<QByteArray> written = contents(picturesNamed("Kamera"));
    QCOMPARE(written.size(), 8);
    for (int k = 1; k <= 8; ++k) {
        QCOMPARE(written[k - 1], storedPicture(k + 2));
        QCOMPARE(written[k - 1], FileBytes(sentPicture(k)));
    }
    QVERIFY(Form2->CheckBox1->isChecked());
    QVERIFY(!Form2->DeviceMissing());
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
    QVERIFY(staleNotifications > 8);
    desktop.stop();

    Form1->COMschlieen1->trigger();
    QCOMPARE(FileBytes(Form2->Capture().FileName()), FileBytes(teeFile()));
}

void TestE2E::deviceVanishesInPicture()
{
    // The camera goes away after 3000 bytes of the block and is back on a
    // new terminal 300 ms later; the program finds it within a second.
    QVERIFY(startCamera({"--rate", "0", "--vanish-after", "3000", "--vanish-ms", "300"}));
    Form1->CheckBox8->setChecked(false);
    Form1->CheckBox9->setChecked(false);

    Form1->Button4->click();
    QTRY_VERIFY_WITH_TIMEOUT(picturesNamed("Kamera").size() == 1, 15000);
    QVERIFY(lineDrained());
    QCOMPARE(contents(picturesNamed("Kamera")), QList<QByteArray>{FileBytes(sentPicture(1))});
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.front().startsWith("Verbindung zu COM3 (/dev/") && m_messages.front().contains("unterbrochen"),
             qPrintable(m_messages.front()));
    QVERIFY(Form2->CheckBox1->isChecked());
    QVERIFY(!Form2->DeviceMissing());

    const QString capture = Form2->Capture().FileName();
    Form1->COMschlieen1->trigger();
    QCOMPARE(QDir::current().entryList({"Mitschnitt_COM_*.txt"}, QDir::Files), QStringList{capture});
    QCOMPARE(FileBytes(capture), FileBytes(teeFile()));
}

void TestE2E::uncreatablePictureWrittenOnceNameFixed()
{
    QVERIFY(startCamera({"--rate", "0"}));
    Form1->CheckBox8->setChecked(false);
    Form1->CheckBox9->setChecked(false);
    Form1->Edit2->setText(QStringLiteral("fehlt/Kamera"));
    int ticksWithBlock = 0;
    connect(Form1->Timer1, &platform::TTimer::fired, this, [&ticksWithBlock] {
        if (Form2->Memo1->Text().contains("CAM_E"))
            ++ticksWithBlock;
    });

    Form1->Button4->click();
    QTRY_VERIFY_WITH_TIMEOUT(ticksWithBlock >= 10, 10000);
    QVERIFY(lineDrained());

    // Tried at every tick, reported once, the block kept.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].startsWith("Datei fehlt/Kamera_")
                 && m_messages[0].endsWith(".jpg kann nicht erstellt werden.\n"
                                           + QString::fromStdString(platform::SystemReason(ENOENT)) + "."),
             qPrintable(m_messages[0]));
    QVERIFY(Form2->Memo1->Text().contains("CAM_E"));
    QVERIFY(QDir::current().entryList(QDir::Files).filter(".jpg").isEmpty());

    Form1->Edit2->setText(QStringLiteral("Kamera"));
    QTRY_VERIFY_WITH_TIMEOUT(picturesNamed("Kamera").size() == 1, 5000);
    QVERIFY(runLiveTicks(10));
    QCOMPARE(contents(picturesNamed("Kamera")), QList<QByteArray>{FileBytes(sentPicture(1))});
    QCOMPARE(Form1->Image1->Picture(), decoded(FileBytes(sentPicture(1))));
    QVERIFY(Form2->Memo1->Text().isEmpty());
    QCOMPARE(m_messages.size(), 1);
}

void TestE2E::binaryPicturesConvertedFromCaptureFile()
{
    QVERIFY(startCamera({"--rate", "0"}));
    QVERIFY(Form1->CheckBox8->isChecked());
    Form1->CheckBox9->setChecked(false);

    // A fresh picture, then stored picture 4, both as raw bytes.
    Form1->Button4->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(sentPicture(1)), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FileBytes(teeFile()).endsWith("CAM_E\r\n"), 10000);
    QVERIFY(lineDrained());
    Form1->Edit4->setText(QStringLiteral("4"));
    Form1->Button2->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(sentPicture(2)), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FileBytes(teeFile()).count("CAM_E\r\n") == 2, 10000);
    QVERIFY(lineDrained());
    Form1->COMschlieen1->trigger();

    const QList<QByteArray> sent{FileBytes(sentPicture(1)), FileBytes(sentPicture(2))};
    QCOMPARE(sent[1], storedPicture(4));
    QVERIFY(sent[0].contains('\0')); // raw pictures hold zeros, which only the capture file keeps
    const QByteArray capture = FileBytes(Form2->Capture().FileName());
    QCOMPARE(capture, FileBytes(teeFile()));
    QVERIFY(capture.contains("CAM_B\r\n" + sent[0] + "CAM_E\r\n"));
    QVERIFY(capture.contains("CAM_B\r\n" + sent[1] + "CAM_E\r\n"));

    // "Aufnahme(n) öffnen" in binary mode on the capture file.
    Form1->Edit2->setText(QStringLiteral("Umgewandelt"));
    const QString chosen = QDir::current().absoluteFilePath(Form2->Capture().FileName());
    Form1->OpenDialog1->SetChooser([chosen](const TOpenDialog &) { return std::optional<QString>(chosen); });
    Form1->Button1->click();
    QCOMPARE(contents(picturesNamed("Umgewandelt")), sent);
    QCOMPARE(Form1->Image1->Picture(), decoded(sent[1]));
}

QTEST_MAIN(TestE2E)
#include "test_e2e.moc"
