// Device control and acquisition on a pseudo-terminal: the command
// sequences, the live capture cycle with its after-image chain, the option
// interlocks, scheduled capture, and the main-window handlers of the link.
// Pauses and ticks run on a fake clock; the timers on the fake timer clock.

#include "app/Forms.h"
#include "app/LiveJudge.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"
#include "portdialog/Unit3.h"
#include "pty_fixture.h"
#include "CameraBlocks.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTemporaryDir>
#include "WindowFixture.h"
#include "JpegFixtures.h"
#include "picture/JpegDecode.h"
#include "platform/BlockingWait.h"
#include "platform/Controls.h"
#include <QtTest>

#include <poll.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// A small hex block with a modem answer before it: 28 bytes, one full
// chunk of the poll.
const QByteArray HexBlock = "OK\r\nCAM_B\r\nFF D8 FF D9 CAM_E";
const QByteArray HexPicture = "\xFF\xD8\xFF\xD9";
// What the live raw mode makes of HexBlock: everything but the start
// marker and its two characters, up to the end marker.
const QByteArray RawPicture = "OK\r\nFF D8 FF D9 ";

QStringList filesHere(const QString &pattern = QStringLiteral("*"))
{
    return QDir::current().entryList({pattern}, QDir::Files, QDir::Name);
}

// Child process for ending the program: builds the windows as the program
// does, connects to COM3 (mapped by the parent), reports "connected", polls
// until the given number of bytes is in, then ends the program through the
// menu ("beenden") or by closing the main window ("close"), reporting on
// stdout what runs afterwards.
int runQuitChild(int argc, char **argv)
{
    QApplication application(argc, argv);
    QDir::setCurrent(QString::fromLocal8Bit(argv[2]));
    const quint64 expected = QByteArray(argv[3]).toULongLong();
    const QByteArray mode = argv[4];
    const auto say = [](const char *line) {
        std::puts(line);
        std::fflush(stdout);
    };
    platform::SetErrorPresenter([](const QString &text, const QString &) {
        std::printf("message %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    CreateForms();
    Form2->Button1->click();
    say(Form2->CheckBox1->isChecked() ? "connected" : "not connected");
    for (int polls = 0; Form2->BytesReceived() < expected && polls < 100; ++polls)
        platform::Guard([] { Form2->Timer1Timer(); });
    QObject::connect(Form2->Button3, &QPushButton::clicked, Form2, [say] { say("disconnect"); });
    Form1->show();
    QTimer::singleShot(0, Form1, [mode, say] {
        say("running");
        if (mode == "beenden")
            Form1->Beenden1->trigger();
        else
            Form1->close();
        say("after");
    });
    application.exec();
    say("loop ended");
    return 3;
}

} // namespace

class TestAcquisition : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sequences_data();
    void sequences();
    void missingPortAbandonsSequence_data();
    void missingPortAbandonsSequence();

    void afterImageChain_data();
    void afterImageChain();
    void blockInPiecesWrittenOnce();

    void interlocks_data();
    void interlocks();
    void scheduledCapture_data();
    void scheduledCapture();

    void brokenPictureBoxLeavesSeriesRunning();
    void slowPictureLeavesWindowRunning();
    void slowPictureWrittenWhenLinkEnds_data();
    void slowPictureWrittenWhenLinkEnds();
    void commandsWaitForPictureBeingJudged_data();
    void commandsWaitForPictureBeingJudged();

    void comSettingsOnlyWhileDisconnected();
    void closingMainWindowClosesPortAndCapture();
    void quitKeepsEveryReceivedByte_data();
    void quitKeepsEveryReceivedByte();

    void noiseCostsNoPicture_data();
    void noiseCostsNoPicture();
    void zeroByteCostsNoPicture_data();
    void zeroByteCostsNoPicture();

private:
    // What arrived on the line since the last look, one entry per line
    // (each still ending in its CR), appended to m_log.
    void logLine();
    QByteArray drainLine(int quietMs = 40);

    std::unique_ptr<PtyLine> m_pty;
    QStringList m_log; // lines as sent, and "pause <ms>"
    WindowFixture m_windows{10000};
};

void TestAcquisition::init()
{
    QVERIFY(m_windows.Init([this](std::uint32_t ms) {
        logLine();
        m_log << QStringLiteral("pause %1").arg(ms);
    }));
    m_pty = std::make_unique<PtyLine>(3);
    QVERIFY(m_pty->IsOpen());
    m_log.clear();
}

void TestAcquisition::cleanup()
{
    m_windows.Cleanup();
    m_pty.reset();
}

QByteArray TestAcquisition::drainLine(int quietMs)
{
    // Everything that arrives until the line has been quiet for a while;
    // a line that has begun is waited for up to its CR.
    QByteArray got;
    for (;;) {
        const bool partial = !got.isEmpty() && !got.endsWith('\r');
        pollfd p{m_pty->Master(), POLLIN, 0};
        if (::poll(&p, 1, partial ? 1000 : quietMs) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(m_pty->Master(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

void TestAcquisition::logLine()
{
    QByteArray got = drainLine();
    while (!got.isEmpty()) {
        const qsizetype cr = got.indexOf('\r');
        const qsizetype end = cr < 0 ? got.size() : cr + 1;
        m_log << QString::fromLatin1(got.left(end));
        got.remove(0, end);
    }
}

void TestAcquisition::zeroByteCostsNoPicture_data()
{
    QTest::addColumn<qsizetype>("at");
    for (const ZeroByteCase &c : ZeroByteCases())
        QTest::newRow(c.name) << c.at;
}

void TestAcquisition::zeroByteCostsNoPicture()
{
    // One byte of value 0 in the chunk of a marker: it is dropped, the
    // marker and everything else of the chunk reach the live scan.
    QFETCH(qsizetype, at);
    Form1->CheckBox8->setChecked(false);
    Form1->CheckBox9->setChecked(false);
    ConnectLink();
    const QString capture = Form2->Capture().FileName();
    // The 0 opens a chunk of the poll, so that the marker after it comes
    // in the same chunk.
    const QByteArray sent = QByteArray((28 - at % 28) % 28, 'x') + WithZeroAt(at);
    const quint64 expected = Form2->BytesReceived() + quint64(sent.size());
    m_pty->Send(sent);
    while (Form2->BytesReceived() < expected)
        platform::Guard([] { Form2->Timer1Timer(); });
    m_windows.LiveTick();

    const QStringList pictures = filesHere(QStringLiteral("*.jpg"));
    QVERIFY2(pictures.size() == 1, Form2->Memo1->Text().toPercentEncoding().constData());
    QCOMPARE(FileBytes(pictures[0]), ZeroBytePicture());
    QVERIFY(m_windows.messages.isEmpty());
    Form2->Button3->click();
    QCOMPARE(FileBytes(capture), sent); // the 0 included
}

// --- Command sequences -----------------------------------------------------

void TestAcquisition::sequences_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("phone");    // Edit1
    QTest::addColumn<QString>("number");   // Edit4
    QTest::addColumn<QString>("boxes");    // CheckBox2, 3, 4, 8 as 0/1
    QTest::addColumn<bool>("directLater"); // check CheckBox3 during the first pause
    QTest::addColumn<QStringList>("log");

    const QString p1 = QStringLiteral("pause 1000");
    QTest::newRow("BILD, defaults") << "Button4"
                                    << "01234"
                                    << "2"
                                    << "0001" << false << QStringList{"CONBA\r", p1, "CONSI\r", p1, "CONRL\r", p1,
                                                                      "CONDB\r", p1, "BILD\r"};
    QTest::newRow("BILD, all set") << "Button4"
                                   << "01234"
                                   << "2"
                                   << "1110" << false
                                   << QStringList{"CONBE\r", p1, "CONSD\r", p1, "CONRH\r", p1, "CONDH\r", p1, "BILD\r"};
    QTest::newRow("BILD, Direkt read at its step")
        << "Button4"
        << "01234"
        << "2"
        << "0001" << true << QStringList{"CONBA\r", p1, "CONSD\r", p1, "CONRL\r", p1, "CONDB\r", p1, "BILD\r"};
    QTest::newRow("dial") << "Button3"
                          << "01234"
                          << "2"
                          << "0001" << false << QStringList{"AT\r", p1, "ATD 01234\r"};
    QTest::newRow("dial, empty number") << "Button3"
                                        << ""
                                        << "2"
                                        << "0001" << false << QStringList{"AT\r", p1, "ATD \r"};
    QTest::newRow("download 12") << "Button2"
                                 << "01234"
                                 << "12"
                                 << "0001" << false << QStringList{"BILDE\r", "pause 3000", "12\r"};
}

void TestAcquisition::sequences()
{
    QFETCH(QString, button);
    QFETCH(QString, phone);
    QFETCH(QString, number);
    QFETCH(QString, boxes);
    QFETCH(bool, directLater);
    QFETCH(QStringList, log);

    Form1->Edit1->setText(phone);
    Form1->Edit4->setText(number);
    QCheckBox *picture[] = {Form1->CheckBox2, Form1->CheckBox3, Form1->CheckBox4, Form1->CheckBox8};
    for (int i = 0; i < 4; ++i)
        picture[i]->setChecked(boxes[i] == QLatin1Char('1'));
    QList<bool> connectedAtPauses;
    m_windows.pauses.onPause = [&](int index) {
        connectedAtPauses << Form2->CheckBox1->isChecked();
        if (index == 0 && directLater)
            Form1->CheckBox3->setChecked(true);
    };

    QVERIFY(!Form2->CheckBox1->isChecked());
    Form1->findChild<QPushButton *>(button)->click();
    logLine();

    QCOMPARE(m_log, log);
    QVERIFY(m_windows.messages.isEmpty());
    // The first command connected; the later ones found the link connected.
    QVERIFY(!connectedAtPauses.isEmpty());
    QVERIFY(!connectedAtPauses.contains(false));
    QVERIFY(Form2->CheckBox1->isChecked());
    QCOMPARE(filesHere(QStringLiteral("Mitschnitt_COM_*.txt")).size(), 1);
    // Every line in the sent list, in order.
    QStringList lines;
    for (const QString &entry : log)
        if (entry.endsWith(QLatin1Char('\r')))
            lines << entry.chopped(1);
    QCOMPARE(Form2->Memo3->toPlainText().split(QLatin1Char('\n')), lines);
}

void TestAcquisition::missingPortAbandonsSequence_data()
{
    QTest::addColumn<QString>("command"); // a button of the main window, or the scheduled capture
    QTest::addColumn<QStringList>("mended");

    const QString p1 = QStringLiteral("pause 1000");
    QTest::newRow("BILD") << "Button4"
                          << QStringList{"CONBA\r", p1, "CONSI\r", p1, "CONRL\r", p1, "CONDB\r", p1, "BILD\r"};
    QTest::newRow("dial") << "Button3" << QStringList{"AT\r", p1, "ATD 01234\r"};
    QTest::newRow("download") << "Button2" << QStringList{"BILDE\r", "pause 3000", "2\r"};
    QTest::newRow("scheduled capture") << "Timer2" << QStringList{"AT\r",    p1, "ATD 01234\r", "pause 30000",
                                                                  "CONBA\r", p1, "CONSI\r",     p1,
                                                                  "CONRL\r", p1, "CONDB\r",     p1,
                                                                  "BILD\r"};
}

void TestAcquisition::missingPortAbandonsSequence()
{
    QFETCH(QString, command);
    QFETCH(QStringList, mended);
    const QString missing = m_pty->Folder() + QStringLiteral("/ttyUSB7");
    m_pty->MapPort(3, missing);
    Form1->Edit3->setText(QStringLiteral("1"));
    const auto run = [&] {
        if (command == QLatin1String("Timer2")) {
            Form1->CheckBox6->setChecked(true);
            platform::TTimer::AdvanceFakeClock(60000);
            Form1->CheckBox6->setChecked(false);
        } else {
            Form1->findChild<QPushButton *>(command)->click();
        }
    };

    run();
    // The first command's connect fails; the sequence goes no further.
    QCOMPARE(m_windows.messages,
             QStringList{QStringLiteral("COM3 (%1) kann nicht geöffnet werden: das Gerät ist nicht vorhanden "
                                        "(Zuordnung COM3 in %2)")
                             .arg(missing, m_pty->Folder())});
    QCOMPARE(m_log, QStringList());
    QCOMPARE(Form2->Memo3->toPlainText(), QString());
    QVERIFY(!Form2->CheckBox1->isChecked());
    QVERIFY(!ComHandle());
    QCOMPARE(filesHere(), QStringList());

    // With the port there again, the same command goes through.
    m_pty->MapPort(3, m_pty->SlavePath());
    m_windows.messages.clear();
    run();
    logLine();
    QCOMPARE(m_log, mended);
    QVERIFY(m_windows.messages.isEmpty());
}

// --- Live capture cycle ----------------------------------------------------

void TestAcquisition::afterImageChain_data()
{
    QTest::addColumn<QString>("boxes");  // CheckBox9, 6, 5, 7 as 0/1
    QTest::addColumn<QString>("number"); // Edit4 before
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("connected"); // after the chain
    QTest::addColumn<QString>("numberAfter");
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QStringList>("messages");

    const QString p1 = QStringLiteral("pause 1000");
    const QStringList request{"CONBA\r", p1, "CONSI\r", p1, "CONRL\r", p1, "CONDB\r", p1, "BILD\r"};
    const QStringList download3{"BILDE\r", "pause 3000", "3\r"};

    QTest::newRow("nothing after") << "0000"
                                   << "2" << QStringList() << true << "2" << HexPicture << QStringList();
    QTest::newRow("download series") << "1000"
                                     << "2" << download3 << true << "3" << HexPicture << QStringList();
    QTest::newRow("download series, hex number")
        << "1000"
        << "$F" << QStringList{"BILDE\r", "pause 3000", "16\r"} << true << "16" << HexPicture << QStringList();
    QTest::newRow("alle hangs up") << "0100"
                                   << "2" << QStringList() << false << "2" << HexPicture << QStringList();
    QTest::newRow("alle ohne Reconnect") << "0110"
                                         << "2" << QStringList() << true << "2" << HexPicture << QStringList();
    QTest::newRow("download, then hang up") << "1100"
                                            << "2" << download3 << false << "3" << HexPicture << QStringList();
    QTest::newRow("Fortlaufend") << "0011"
                                 << "2" << request << true << "2" << RawPicture << QStringList();
    QTest::newRow("download, then Fortlaufend")
        << "1011"
        << "2" << download3 + request << true << "3" << RawPicture << QStringList();
    QTest::newRow("number no number") << "1011"
                                      << "x" << QStringList() << true << "x" << RawPicture
                                      << QStringList{"'x' ist kein gültiger Integerwert."};
}

void TestAcquisition::afterImageChain()
{
    QFETCH(QString, boxes);
    QFETCH(QString, number);
    QFETCH(QStringList, log);
    QFETCH(bool, connected);
    QFETCH(QString, numberAfter);
    QFETCH(QByteArray, picture);
    QFETCH(QStringList, messages);

    ConnectLink();
    Form1->Edit4->setText(number);
    QCheckBox *chain[] = {Form1->CheckBox9, Form1->CheckBox6, Form1->CheckBox5, Form1->CheckBox7};
    for (int i = 0; i < 4; ++i)
        chain[i]->setChecked(boxes[i] == QLatin1Char('1'));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(chain[i]->isChecked(), boxes[i] == QLatin1Char('1'));

    Form2->Memo1->SetText(HexBlock);
    m_windows.LiveTick();
    logLine();

    QCOMPARE(m_log, log);
    QCOMPARE(m_windows.messages, messages);
    QCOMPARE(Form2->CheckBox1->isChecked(), connected);
    QCOMPARE(Form1->Timer1->Enabled(), connected); // the cycle stops with the link
    QCOMPARE(Form1->Edit4->text(), numberAfter);
    QCOMPARE(Form2->Memo1->Text(), QByteArray());
    const QStringList pictures = filesHere(QStringLiteral("*.jpg"));
    QCOMPARE(pictures.size(), 1);
    QVERIFY(pictures[0].startsWith(QStringLiteral("Kamera_")));
    QCOMPARE(FileBytes(pictures[0]), picture);

    // The text was emptied: the next tick finds nothing.
    m_log.clear();
    m_windows.LiveTick();
    logLine();
    QCOMPARE(m_log, QStringList());
    QCOMPARE(filesHere(QStringLiteral("*.jpg")).size(), 1);
}

void TestAcquisition::blockInPiecesWrittenOnce()
{
    ConnectLink();
    // Nothing received: a tick writes and sends nothing.
    m_windows.LiveTick();
    m_windows.LiveTick();
    logLine();
    QCOMPARE(m_log, QStringList());
    QCOMPARE(filesHere(QStringLiteral("*.jpg")), QStringList());

    const QList<QByteArray> pieces = {"CAM_B", "\r\nFF D8", " FF ", "D9 CAM_", "E\r\n"};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        Form2->Memo1->Append(pieces[i]);
        const std::uint32_t stamp = m_windows.tick + 20;
        m_windows.LiveTick();
        const QStringList pictures = filesHere(QStringLiteral("*.jpg"));
        if (i + 1 < pieces.size()) {
            QCOMPARE(pictures, QStringList());
            continue;
        }
        // Written at the tick that first sees the end marker.
        QCOMPARE(pictures, QStringList{QStringLiteral("Kamera_%1.jpg").arg(stamp)});
        QCOMPARE(FileBytes(pictures[0]), HexPicture);
    }
    logLine();
    QCOMPARE(m_log, (QStringList{"BILDE\r", "pause 3000", "3\r"}));
    m_windows.LiveTick();
    QCOMPARE(filesHere(QStringLiteral("*.jpg")).size(), 1);
    QVERIFY(m_windows.messages.isEmpty());
}

// --- Interlocks and scheduled capture --------------------------------------

void TestAcquisition::interlocks_data()
{
    // Actions, in order: "6+" checks CheckBox6 ("alle"), "5-" unchecks
    // CheckBox5 ("ohne Reconnect"), "7+" checks CheckBox7 ("Fortlaufend"),
    // "=text" puts the text into Edit3.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("checks"); // CheckBox6, 5, 7 afterwards
    QTest::addColumn<bool>("buttonsHidden");
    QTest::addColumn<bool>("timerOn");
    QTest::addColumn<uint>("interval");
    QTest::addColumn<QStringList>("messages");

    const QString range = QStringLiteral("'%1' ist kein gültiges Intervall: erlaubt sind 1 bis 35791 Minuten.");
    QTest::newRow("alle with 3") << QStringList{"6+"} << "100" << true << true << 180000u << QStringList();
    QTest::newRow("alle off") << QStringList{"6+", "6-"} << "000" << false << false << 180000u << QStringList();
    QTest::newRow("Fortlaufend switches alle off")
        << QStringList{"6+", "7+"} << "011" << false << false << 180000u << QStringList();
    QTest::newRow("ohne Reconnect held by Fortlaufend")
        << QStringList{"7+", "5-"} << "011" << false << false << 1000u << QStringList();
    QTest::newRow("ohne Reconnect free without Fortlaufend")
        << QStringList{"5+", "5-"} << "000" << false << false << 1000u << QStringList();
    QTest::newRow("alle unchecks Fortlaufend")
        << QStringList{"7+", "6+"} << "110" << true << true << 180000u << QStringList();
    QTest::newRow("Edit3 changed while alle on")
        << QStringList{"6+", "=5"} << "100" << true << true << 180000u << QStringList();
    QTest::newRow("Edit3 taken at the next switch-on")
        << QStringList{"6+", "=5", "6-", "6+"} << "100" << true << true << 300000u << QStringList();
    QTest::newRow("Edit3 hexadecimal") << QStringList{"=$A", "6+"} << "100" << true << true << 600000u << QStringList();
    // A rejected interval: after the message "alle" is off again, with
    // the buttons shown, and no schedule runs.
    QTest::newRow("Edit3 no number") << QStringList{"7+", "=x", "6+"} << "010" << false << false << 1000u
                                     << QStringList{"'x' ist kein gültiger Integerwert."};
    QTest::newRow("Edit3 0") << QStringList{"6+", "6-", "=0", "6+"} << "000" << false << false << 180000u
                             << QStringList{range.arg("0")};
    QTest::newRow("Edit3 -1") << QStringList{"=-1", "6+"} << "000" << false << false << 1000u
                              << QStringList{range.arg("-1")};
    QTest::newRow("Edit3 35792") << QStringList{"=35792", "6+"} << "000" << false << false << 1000u
                                 << QStringList{range.arg("35792")};
    QTest::newRow("Edit3 text") << QStringList{"=drei", "6+"} << "000" << false << false << 1000u
                                << QStringList{"'drei' ist kein gültiger Integerwert."};
    QTest::newRow("Edit3 mended, alle again")
        << QStringList{"=0", "6+", "=3", "6+"} << "100" << true << true << 180000u << QStringList{range.arg("0")};
    QTest::newRow("Edit3 35791") << QStringList{"=35791", "6+"} << "100" << true << true << 2147460000u
                                 << QStringList();
}

void TestAcquisition::interlocks()
{
    QFETCH(QStringList, actions);
    QFETCH(QString, checks);
    QFETCH(bool, buttonsHidden);
    QFETCH(bool, timerOn);
    QFETCH(uint, interval);
    QFETCH(QStringList, messages);

    for (const QString &action : actions) {
        if (action.startsWith(QLatin1Char('='))) {
            Form1->Edit3->setText(action.mid(1));
            continue;
        }
        QCheckBox *box = action[0] == QLatin1Char('6')   ? Form1->CheckBox6
                         : action[0] == QLatin1Char('5') ? Form1->CheckBox5
                                                         : Form1->CheckBox7;
        box->setChecked(action[1] == QLatin1Char('+'));
    }
    QCOMPARE(Form1->CheckBox6->isChecked(), checks[0] == QLatin1Char('1'));
    QCOMPARE(Form1->CheckBox5->isChecked(), checks[1] == QLatin1Char('1'));
    QCOMPARE(Form1->CheckBox7->isChecked(), checks[2] == QLatin1Char('1'));
    QCOMPARE(Form1->Button3->isHidden(), buttonsHidden);
    QCOMPARE(Form1->Button4->isHidden(), buttonsHidden);
    QCOMPARE(Form1->Timer2->Enabled(), timerOn);
    QCOMPARE(Form1->Timer2->Interval(), interval);
    QCOMPARE(m_windows.messages, messages);
}

void TestAcquisition::scheduledCapture_data()
{
    QTest::addColumn<bool>("withoutReconnect");
    QTest::addColumn<QStringList>("log");

    const QString p1 = QStringLiteral("pause 1000");
    const QStringList request{"CONBA\r", p1, "CONSI\r", p1, "CONRL\r", p1, "CONDB\r", p1, "BILD\r"};
    QTest::newRow("dialling") << false << QStringList{"AT\r", p1, "ATD 01234\r", "pause 30000"} + request;
    QTest::newRow("ohne Reconnect") << true << request;
}

void TestAcquisition::scheduledCapture()
{
    QFETCH(bool, withoutReconnect);
    QFETCH(QStringList, log);

    Form2->Memo1->SetText("alt\r\n");
    Form1->CheckBox5->setChecked(withoutReconnect);
    Form1->CheckBox6->setChecked(true);

    // Not at once: one full interval after "alle" was checked.
    platform::TTimer::AdvanceFakeClock(179999);
    logLine();
    QCOMPARE(m_log, QStringList());
    QVERIFY(!Form2->CheckBox1->isChecked());
    QCOMPARE(Form2->Memo1->Text(), QByteArray("alt\r\n"));

    platform::TTimer::AdvanceFakeClock(1);
    logLine();
    QCOMPARE(m_log, log);
    QVERIFY(Form2->CheckBox1->isChecked());
    QCOMPARE(Form2->Memo1->Text(), QByteArray()); // emptied at the start
    QVERIFY(Form1->Timer2->Enabled());

    // The picture arrives: one poll takes it, the next tick writes it and
    // runs the chain, which hangs up unless "ohne Reconnect" is checked.
    m_log.clear();
    m_pty->Send(HexBlock);
    platform::TTimer::AdvanceFakeClock(20);
    QCOMPARE(Form2->Memo1->Text(), HexBlock);
    platform::TTimer::AdvanceFakeClock(20);
    logLine();
    QCOMPARE(m_log, (QStringList{"BILDE\r", "pause 3000", "3\r"}));
    QCOMPARE(Form2->CheckBox1->isChecked(), withoutReconnect);
    QCOMPARE(filesHere(QStringLiteral("*.jpg")).size(), 1);
    QVERIFY(Form1->Timer2->Enabled());
    QVERIFY(m_windows.messages.isEmpty());
}

// --- A box left open in a download series -----------------------------------

void TestAcquisition::brokenPictureBoxLeavesSeriesRunning()
{
    // Real timers and real pauses, cut to a tenth; a camera in this process
    // answers each download with its stored picture. Picture 4's scan names a
    // Huffman table its header never defines. Its box is left unanswered, as
    // nobody is at an unattended program; a box that opened inside the
    // download's pause would hold every timer until OK.
    constexpr std::uint32_t PauseDivisor = 10;
    constexpr int BrokenNumber = 4;
    constexpr int LastStored = 6;
    struct Restore {
        platform::ErrorPresenter presenter;
        ~Restore() { platform::SetErrorPresenter(presenter); }
    } restore;

    QMap<int, QByteArray> stored;
    for (int n = 2; n <= LastStored; ++n) {
        fixtures::JpegOptions o;
        o.width = o.height = 16;
        o.top = QColor::fromHsv(n * 60 % 360, 255, 255);
        stored[n] = fixtures::EncodeJpeg(o);
    }
    QByteArray &broken = stored[BrokenNumber];
    broken[fixtures::FindMarker(broken, 0xDA) + 6] = char(0x33);
    QCOMPARE(DecodeJpegImage(broken).isJpeg, true);
    QVERIFY(DecodeJpegImage(broken).errorCode != 0);

    // The camera: every line it gets, with the time it came; after "BILDE",
    // the number line is answered with that stored picture as hex text.
    struct Line {
        QByteArray text;
        qint64 atMs;
    };
    QList<Line> lines;
    QElapsedTimer clock;
    clock.start();
    QEventLoop *openBox = nullptr;
    bool seriesEnded = false;
    QByteArray partial;
    QSocketNotifier camera(m_pty->Master(), QSocketNotifier::Read);
    const auto readLine = [&] {
        char buffer[512];
        const ssize_t n = ::read(m_pty->Master(), buffer, sizeof buffer);
        if (n <= 0)
            return;
        partial.append(buffer, n);
        for (qsizetype cr; (cr = partial.indexOf('\r')) >= 0; partial.remove(0, cr + 1)) {
            const QByteArray text = partial.left(cr);
            const bool number = !lines.isEmpty() && lines.back().text == "BILDE";
            lines.append({text, clock.elapsed()});
            if (!number)
                continue;
            const auto picture = stored.constFind(text.toInt());
            if (picture == stored.cend()) {
                seriesEnded = true;
                if (openBox)
                    openBox->quit();
                continue;
            }
            const QByteArray block = FramedBlock(*picture);
            for (qsizetype done = 0; done < block.size();) {
                const ssize_t w = ::write(m_pty->Master(), block.constData() + done, size_t(block.size() - done));
                if (w <= 0)
                    break;
                done += w;
            }
        }
    };
    connect(&camera, &QSocketNotifier::activated, this, readLine);
    // Each pause follows its "BILDE", which is read and stamped as the pause
    // begins: a busy machine may serve the notifier late, and the stamp
    // would then come closer to the number's.
    const faketime::RealTime realTime([&](std::uint32_t ms) {
        pollfd waiting{m_pty->Master(), POLLIN, 0};
        for (int k = 0; k < 100 && (lines.isEmpty() || lines.back().text != "BILDE"); ++k)
            if (::poll(&waiting, 1, 50) > 0 && (waiting.revents & POLLIN))
                readLine();
        platform::BlockingWait(ms / PauseDivisor);
    });

    QStringList boxes;
    bool openedInPause = false;
    qsizetype linesBeforeBox = -1, linesUnderBox = -1;
    restore.presenter = platform::SetErrorPresenter([&](const QString &text, const QString &) {
        boxes << text;
        openedInPause = openedInPause || platform::InBlockingWait();
        // What the program sent before the box is in the terminal already;
        // on a busy machine its notifier may not have been served yet.
        pollfd waiting{m_pty->Master(), POLLIN, 0};
        for (int k = 0; k < 100 && ::poll(&waiting, 1, 50) > 0 && (waiting.revents & POLLIN); ++k)
            readLine();
        linesBeforeBox = lines.size();
        QEventLoop loop;
        openBox = &loop;
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        if (!seriesEnded)
            loop.exec();
        openBox = nullptr;
        linesUnderBox = lines.size() - linesBeforeBox;
    });

    Form1->CheckBox8->setChecked(false);
    ConnectLink();
    Form1->Button2->click();
    QTRY_VERIFY_WITH_TIMEOUT(seriesEnded && linesUnderBox >= 0, 30000);

    QStringList sent;
    for (const Line &l : lines)
        sent << QString::fromLatin1(l.text);
    QStringList expected;
    for (int n = 2; n <= LastStored + 1; ++n)
        expected << "BILDE" << QString::number(n);
    QCOMPARE(sent, expected);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith("JPEG-Fehler #") && boxes[0].endsWith('.'), qPrintable(boxes[0]));
    QVERIFY(!openedInPause);
    // The box opened once the tick that showed picture 4 had ended, its
    // download of 5 included (a decode that outlasted the window's wait
    // tells picture 4 later, and its box may then come after picture 5's
    // tick); the rest of the series went out beneath it, each number a
    // full pause after its "BILDE".
    QVERIFY2(linesBeforeBox >= qsizetype(2 * BrokenNumber) && linesBeforeBox < qsizetype(2 * LastStored),
             qPrintable(QString::number(linesBeforeBox)));
    QCOMPARE(linesBeforeBox % 2, 0);
    QCOMPARE(linesUnderBox, qsizetype(2 * LastStored) - linesBeforeBox);
    const qint64 pauseMs = 3000 / PauseDivisor;
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
        QVERIFY2(lines[i + 1].atMs - lines[i].atMs >= pauseMs - 5,
                 qPrintable(QStringLiteral("%1 after %2 ms").arg(sent[i + 1]).arg(lines[i + 1].atMs - lines[i].atMs)));

    // Every picture written as it came, the broken one too, in order.
    QCOMPARE(PicturesIn(QDir::currentPath()), stored.values());
    QCOMPARE(Form1->Image1->Picture(), DecodeJpegImage(stored[LastStored]).image);
}

// --- A picture that takes long to decode ------------------------------------

namespace {

// A picture whose decode takes a few hundred milliseconds: large, grey, and
// a thousand refinement scans.
QByteArray slowJpeg()
{
    fixtures::ManyScanOptions heavy;
    heavy.width = 6000;
    heavy.height = 4000;
    heavy.refinements = 1000;
    heavy.grey = true;
    return fixtures::ManyScanJpeg(heavy);
}

} // namespace

void TestAcquisition::slowPictureLeavesWindowRunning()
{
    // Two pictures back to back in a download series, on real timers: the
    // first one's decode spends the decoder's whole work budget (a
    // progressive 6000 x 4000 picture of 1000 refinement scans, some 100 ms
    // here; held until the second block is in the capture file, so that it
    // outlasts the window's wait on any machine), the second one is
    // broken. While the first is decoded the
    // window goes on: its timers fire after the tick that found the block
    // has returned, and the second block, sent only then, is taken into the
    // capture file before the first picture is written. Then everything
    // follows in the order of a window that decoded on its own thread:
    // picture 2, its download of 3, picture 3, its download of 4, then the
    // box of the broken picture.
    const faketime::RealTime realTime([](std::uint32_t ms) { platform::BlockingWait(ms / 10); });
    struct Restore {
        platform::ErrorPresenter presenter;
        ~Restore()
        {
            platform::SetErrorPresenter(presenter);
            LiveJudge::HoldForTests(false);
        }
    } restore;

    const QByteArray slow = slowJpeg();
    fixtures::JpegOptions small;
    small.width = small.height = 16;
    QByteArray broken = fixtures::EncodeJpeg(small);
    broken[fixtures::FindMarker(broken, 0xDA) + 6] = char(0x33);
    const QByteArray first = FramedBlock(slow);
    const QByteArray second = FramedBlock(broken);

    QStringList events; // the lines sent and the boxes, with the picture written last then
    const auto picture = [] { return Form1->LastPictureName.isEmpty() ? QStringLiteral("-") : Form1->LastPictureName; };
    connect(Form2->Memo3, &QPlainTextEdit::textChanged, this, [&] {
        events << QStringLiteral("%1 after %2").arg(Form2->Memo3->document()->lastBlock().text(), picture());
    });
    restore.presenter = platform::SetErrorPresenter([&](const QString &text, const QString &) {
        events << QStringLiteral("box %1 after %2").arg(text.left(13), picture());
    });

    // The camera writes from threads of its own: the line takes a few KB
    // at a time.
    std::vector<std::thread> writers;
    struct Join {
        std::vector<std::thread> &threads;
        ~Join()
        {
            for (std::thread &t : threads)
                t.join();
        }
    } join{writers};
    const auto send = [&](const QByteArray &block) {
        writers.emplace_back([fd = m_pty->Master(), block] {
            for (qsizetype done = 0; done < block.size();) {
                const ssize_t w = ::write(fd, block.constData() + done, size_t(block.size() - done));
                if (w <= 0)
                    break;
                done += w;
            }
        });
    };

    // Fires every 5 ms: once the tick that found the first block has
    // returned (the main window's copy of the text holds its end marker)
    // while its picture is not written yet, the second block goes out.
    const qint64 firstEnd = first.size();
    const qint64 bothEnd = first.size() + second.size();
    int firedWhileDecoding = 0;
    bool secondSent = false, secondLandedFirst = false;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        if (!Form1->LastPictureName.isEmpty())
            return;
        if (qint64(Form1->Memo1->View().size()) < firstEnd
            || Form1->Memo1->View().find("CAM_E") == std::string_view::npos)
            return;
        ++firedWhileDecoding;
        if (!secondSent) {
            send(second);
            secondSent = true;
        }
        secondLandedFirst = Form2->Capture().Written() >= bothEnd;
        if (secondLandedFirst)
            LiveJudge::HoldForTests(false);
    });
    probe.start(5);

    Form1->CheckBox8->setChecked(false);
    Form1->Edit4->setText(QStringLiteral("2"));
    ConnectLink();
    LiveJudge::HoldForTests(true);
    send(first);
    // A window that decoded on its own thread never sends the second block.
    QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 5 || (!secondSent && !Form1->LastPictureName.isEmpty()), 30000);
    QVERIFY(secondSent);

    const QStringList names = PictureNames(QDir::currentPath());
    QCOMPARE(names.size(), 2);
    const QStringList expected{
        QStringLiteral("BILDE after %1").arg(names[0]),
        QStringLiteral("3 after %1").arg(names[0]),
        QStringLiteral("BILDE after %1").arg(names[1]),
        QStringLiteral("4 after %1").arg(names[1]),
        QStringLiteral("box JPEG-Fehler # after %1").arg(names[1]),
    };
    QCOMPARE(events, expected);
    QCOMPARE(PicturesIn(QDir::currentPath()), (QList<QByteArray>{slow, broken}));
    QVERIFY2(firedWhileDecoding >= 2, qPrintable(QString::number(firedWhileDecoding)));
    QVERIFY(secondLandedFirst);
    QCOMPARE(Form1->Image1->Picture(), DecodeJpegImage(broken).image);
    QVERIFY2(Form1->LastResult.contains(QStringLiteral(": abgeschnitten")), qPrintable(Form1->LastResult));
}

void TestAcquisition::slowPictureWrittenWhenLinkEnds_data()
{
    QTest::addColumn<bool>("closeWindow"); // else "COM schließen"
    QTest::newRow("main window closed") << true;
    QTest::newRow("COM schließen") << false;
}

void TestAcquisition::slowPictureWrittenWhenLinkEnds()
{
    // The link ends while a picture is being judged: the picture is still
    // written, with its journal line, but its download series does not go
    // on (nothing more is asked of a device the user let go).
    QFETCH(bool, closeWindow);
    const faketime::RealTime realTime([](std::uint32_t ms) { platform::BlockingWait(ms / 10); });
    const QByteArray slow = slowJpeg();
    const QByteArray block = FramedBlock(slow);
    std::thread camera;
    struct Join {
        std::thread &thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join{camera};

    bool ended = false;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        if (ended || !Form1->LastPictureName.isEmpty() || qint64(Form1->Memo1->View().size()) < block.size())
            return;
        ended = true; // the tick that found the block has returned
        if (closeWindow)
            Form1->close();
        else
            Form1->COMschlieen1->trigger();
    });
    probe.start(5);

    Form1->CheckBox8->setChecked(false);
    Form1->Edit4->setText(QStringLiteral("2"));
    Form1->show();
    ConnectLink();
    camera = std::thread([fd = m_pty->Master(), block] {
        for (qsizetype done = 0; done < block.size();) {
            const ssize_t w = ::write(fd, block.constData() + done, size_t(block.size() - done));
            if (w <= 0)
                break;
            done += w;
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(!Form1->LastPictureName.isEmpty(), 30000);
    QVERIFY(ended);
    // Whatever the picture's hand-over queued has run.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!Form2->CheckBox1->isChecked());
    QCOMPARE(PicturesIn(QDir::currentPath()), QList<QByteArray>{slow});
    QVERIFY(FileBytes(QStringLiteral("Bilder.tsv")).contains(QFileInfo(Form1->LastPictureName).fileName().toUtf8()));
    QCOMPARE(Form1->Edit4->text(), QStringLiteral("2"));
    QCOMPARE(Form2->Memo3->toPlainText(), QString());
    QVERIFY2(m_windows.messages.isEmpty(), qPrintable(m_windows.messages.join('\n')));
}

void TestAcquisition::commandsWaitForPictureBeingJudged_data()
{
    QTest::addColumn<bool>("withoutReconnect");
    QTest::addColumn<QStringList>("log");
    const QString p1 = QStringLiteral("pause 1000");
    const QStringList request{"CONBA\r", p1, "CONSI\r", p1, "CONRL\r", p1, "CONDH\r", p1, "BILD\r"};
    // The picture's chain hangs up; the scheduled capture dials again and
    // asks for a picture; then the click on BILD asks once more.
    QTest::newRow("dialling") << false << QStringList{"AT\r", p1, "ATD 01234\r", "pause 30000"} + request + request;
    QTest::newRow("ohne Reconnect") << true << request + request;
}

void TestAcquisition::commandsWaitForPictureBeingJudged()
{
    // A picture is still being judged when the scheduled capture's minute
    // comes and BILD is clicked: both wait for its hand-over and follow it
    // in the order they came, as behind a decode that held the thread; the
    // device's next answer becomes a picture of its own.
    QFETCH(bool, withoutReconnect);
    QFETCH(QStringList, log);
    struct Release {
        ~Release() { LiveJudge::HoldForTests(false); }
    } release;
    Form1->CheckBox8->setChecked(false);
    Form1->CheckBox9->setChecked(false);
    Form1->Edit3->setText(QStringLiteral("1"));
    Form1->CheckBox5->setChecked(withoutReconnect);
    Form1->CheckBox6->setChecked(true);
    // Up to just before the minute without the link, whose polls wait for
    // the line in real time.
    platform::TTimer::AdvanceFakeClock(60000 - 20);
    ConnectLink();

    LiveJudge::HoldForTests(true);
    Form2->Memo1->SetText(HexBlock);
    m_windows.LiveTickOnly();
    QVERIFY(Form1->LastPictureName.isEmpty()); // being judged
    platform::TTimer::AdvanceFakeClock(20);    // the minute
    Form1->Button4->click();
    logLine();
    QCOMPARE(m_log, QStringList());
    QVERIFY(Form1->LastPictureName.isEmpty());

    LiveJudge::HoldForTests(false);
    QTRY_VERIFY_WITH_TIMEOUT(!Form1->LastPictureName.isEmpty(), 30000);
    const QString first = Form1->LastPictureName;
    logLine();
    QCOMPARE(m_log, log);
    QCOMPARE(filesHere(QStringLiteral("*.jpg")).size(), 1);
    QVERIFY(Form2->CheckBox1->isChecked());
    QVERIFY2(m_windows.messages.isEmpty(), qPrintable(m_windows.messages.join('\n')));

    // The answer to the requests arrives and is taken as a picture.
    m_pty->Send(HexBlock);
    // The polls and ticks go on until it is written (its decode may take
    // longer than the window's wait on a busy machine).
    QTRY_VERIFY_WITH_TIMEOUT((platform::TTimer::AdvanceFakeClock(20), filesHere(QStringLiteral("*.jpg")).size() == 2),
                             30000);
    QVERIFY(Form1->LastPictureName != first);
}

// --- Main-window handlers of the link --------------------------------------

void TestAcquisition::comSettingsOnlyWhileDisconnected()
{
    ConnectLink();
    Form1->COM1->trigger();
    QVERIFY(Form3->isHidden());

    Form1->COMschlieen1->trigger();
    QVERIFY(!Form2->CheckBox1->isChecked());
    Form1->COM1->trigger();
    QVERIFY(Form3->isVisible());
    QVERIFY(!Form3->isModal());
    QVERIFY(m_windows.messages.isEmpty());
}

void TestAcquisition::closingMainWindowClosesPortAndCapture()
{
    const int before = DescriptorsOn(m_pty->SlavePath());
    ConnectLink();
    QCOMPARE(DescriptorsOn(m_pty->SlavePath()), before + 1);
    const QString capture = Form2->Capture().FileName();
    const QByteArray sent("0123456789\0abcdefghijklmnopq", 28);
    m_pty->Send(sent);
    Form2->Timer1Timer();

    Form1->show();
    QVERIFY(Form1->close());
    QVERIFY(!Form2->CheckBox1->isChecked());
    QVERIFY(!ComHandle());
    QVERIFY(!Form2->Capture().IsOpen());
    QVERIFY(!Form2->Timer1->Enabled());
    QVERIFY(!Form1->Timer1->Enabled());
    QCOMPARE(DescriptorsOn(m_pty->SlavePath()), before);
    QCOMPARE(FileBytes(capture), sent);
    QVERIFY(m_windows.messages.isEmpty());
}

void TestAcquisition::quitKeepsEveryReceivedByte_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("output"); // after "connected"
    // Closing the window shows what FormClose leaves behind; "Beenden" ends
    // the program at once and must leave none of it, nor any message.
    QTest::newRow("close window") << "close" << 3 << QStringList{"running", "disconnect", "after", "loop ended"};
    QTest::newRow("Beenden") << "beenden" << 0 << QStringList{"running"};
}

void TestAcquisition::quitKeepsEveryReceivedByte()
{
    QFETCH(QString, mode);
    QFETCH(int, exitCode);
    QFETCH(QStringList, output);
    QByteArray sent;
    for (int i = 0; i < 600; ++i)
        sent += char(i % 256);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // holds the pty's port folder
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--quit-child"), m_windows.Path(), QString::number(sent.size()), mode});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(20000));
    QCOMPARE(child.readLine(), QByteArray("connected\n"));

    qsizetype done = 0;
    while (done < sent.size()) {
        const ssize_t n = ::write(m_pty->Master(), sent.constData() + done, size_t(sent.size() - done));
        QVERIFY(n > 0);
        done += n;
    }
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLatin1(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), output);
    QCOMPARE(child.exitCode(), exitCode);

    const QStringList captures = filesHere(QStringLiteral("Mitschnitt_COM_*.txt"));
    QCOMPARE(captures.size(), 1);
    QCOMPARE(FileBytes(captures[0]), sent);
}

void TestAcquisition::noiseCostsNoPicture_data()
{
    QTest::addColumn<QByteArray>("noise");

    std::mt19937 rng(99u);
    QByteArray random(20000, Qt::Uninitialized);
    for (char &c : random)
        c = char(rng());
    QByteArray strayEnds = random;
    for (qsizetype at = 100; at + 5 < strayEnds.size(); at += 997)
        strayEnds.replace(at, 5, "CAM_E");
    QByteArray hexNoise;
    for (int i = 0; i < 3000; ++i)
        hexNoise += QByteArray::number(int(rng() % 256), 16).toUpper().rightJustified(2, '0') + ' ';

    QTest::newRow("random bytes") << random;
    QTest::newRow("stray end markers") << strayEnds;
    QTest::newRow("start marker without end") << "CAM_B\r\n" + hexNoise + random;
    QTest::newRow("block cut short") << "CAM_B\r\n" + hexNoise;
    QTest::newRow("stray markers, then two blocks cut short")
        << strayEnds + "CAM_B\r\n" + hexNoise + "CAM_B\r\n" + hexNoise.left(500);
}

void TestAcquisition::noiseCostsNoPicture()
{
    // Whatever the line brings before it, a whole picture that follows is
    // written once and exactly, and the capture file keeps every byte.
    QFETCH(QByteArray, noise);
    Form1->CheckBox9->setChecked(false); // no download series after the picture
    ConnectLink();
    const QString capture = Form2->Capture().FileName();
    QByteArray sent;
    // In whole chunks, so that each poll takes what is there at once.
    auto feed = [&](QByteArray bytes) {
        while (bytes.size() % 28)
            bytes += '\n';
        for (qsizetype at = 0; at < bytes.size(); at += 28 * 40) {
            const QByteArray part = bytes.mid(at, 28 * 40);
            const quint64 expected = Form2->BytesReceived() + quint64(part.size());
            m_pty->Send(part);
            sent += part;
            while (Form2->BytesReceived() < expected)
                platform::Guard([] { Form2->Timer1Timer(); });
            m_windows.LiveTick();
        }
    };
    feed(noise);
    QCOMPARE(filesHere(QStringLiteral("*.jpg")), QStringList());

    std::mt19937 rng(7u);
    QByteArray picture(3000, Qt::Uninitialized);
    for (char &c : picture)
        c = char(rng() % 255 + 1);
    feed(FramedBlock(picture));

    const QStringList pictures = filesHere(QStringLiteral("*.jpg"));
    QCOMPARE(pictures.size(), 1);
    QCOMPARE(FileBytes(pictures[0]), picture);
    QVERIFY(Form2->Memo1->Text().isEmpty()); // emptied by the picture, ready for the next
    QVERIFY(m_windows.messages.isEmpty());
    QCOMPARE(FileBytes(capture), sent);
}

int main(int argc, char *argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "--quit-child") == 0)
        return runQuitChild(argc, argv);
    QApplication application(argc, argv);
    TestAcquisition test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_acquisition.moc"
