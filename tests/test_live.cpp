// Live capture through the whole program on a pseudo-terminal, where the
// world changes beneath it: the picture folder removed (and made again), the
// device gone and back inside a pause with a line due in it, bytes that
// arrive inside a pause, a recording that is no regular file, and a line
// that never ends a picture.

#include "app/Forms.h"
#include "app/PictureFolder.h"
#include "app/TOpenDialog.h"
#include "app/Unit1.h"
#include "link/ReceivedPlaces.h"
#include "link/Unit2.h"
#include "platform/BlockingWait.h"
#include "platform/Controls.h"
#include "platform/Guard.h"
#include "platform/core/SystemReason.h"
#include "platform/core/Ticks.h"
#include "pty_fixture.h"
#include "CameraBlocks.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

class TestLive : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void folderGoesDuringSeries_data();
    void folderGoesDuringSeries();
    void folderGoesTwiceOneBox();
    void conversionAfterFolderMadeAgain();
    void connectAfterFolderMadeAgain();
    void deviceBackInsidePause_data();
    void deviceBackInsidePause();
    void bytesInsidePauseReachCaptureFile_data();
    void bytesInsidePauseReachCaptureFile();
    void recordingThatIsNoFile_data();
    void recordingThatIsNoFile();
    void endlessLineIsBounded_data();
    void endlessLineIsBounded();
    void placesAfterDroppedText_data();
    void placesAfterDroppedText();

private:
    // Polls until everything the device sent is in the received text, then
    // one tick of the live capture cycle.
    void takeIn(quint64 expected);
    // Runs a command sequence with its pauses: "Button4" (BILD), "Button2"
    // (DOWNLOAD), else the scheduled capture (dial, wait, BILD).
    static void runSequence(const QString &sequence);
    // What reached the device: everything until the line has been quiet.
    QByteArray lineOutput();
    QString captureOnDisk() const;

    std::unique_ptr<PtyLine> m_pty;
    WindowFixture m_windows{10000};
};

void TestLive::init()
{
    QVERIFY(m_windows.Init());
    m_pty = std::make_unique<PtyLine>(3);
    QVERIFY(m_pty->IsOpen());
    // Each picture on its own: no series runs on by itself.
    Form1->CheckBox9->setChecked(false);
    Form1->CheckBox8->setChecked(false);
}

void TestLive::cleanup()
{
    m_windows.Cleanup();
    m_pty.reset();
}

void TestLive::runSequence(const QString &sequence)
{
    if (sequence == "Button4")
        Form1->Button4->click();
    else if (sequence == "Button2")
        Form1->Button2->click();
    else
        platform::Guard([] { Form1->Timer2Timer(); });
}

void TestLive::takeIn(quint64 expected)
{
    for (int i = 0; i < 200 && Form2->BytesReceived() < expected; ++i)
        platform::TTimer::AdvanceFakeClock(20);
    QCOMPARE(Form2->BytesReceived(), expected);
    platform::TTimer::AdvanceFakeClock(20);
}

QByteArray TestLive::lineOutput()
{
    QByteArray got;
    for (QByteArray more; !(more = m_pty->Receive(4096, 50)).isEmpty();)
        got += more;
    return got;
}

QString TestLive::captureOnDisk() const
{
    return QDir::current().filePath(QFileInfo(Form2->Capture().FileName()).fileName());
}

// --- The picture folder goes away ------------------------------------------

void TestLive::folderGoesDuringSeries_data()
{
    QTest::addColumn<bool>("madeAgain"); // the user makes the folder again at once
    QTest::addColumn<bool>("parentGone");
    // The second block is in the link's received text before the folder
    // goes: the live capture writes it before the link's poll notices.
    QTest::addColumn<bool>("receivedBefore");
    QTest::newRow("removed") << false << false << false;
    QTest::newRow("removed and made again") << true << false << false;
    QTest::newRow("removed with its parent") << false << true << false;
    QTest::newRow("made again after the picture came") << true << false << true;
}

void TestLive::folderGoesDuringSeries()
{
    QFETCH(bool, madeAgain);
    QFETCH(bool, parentGone);
    QFETCH(bool, receivedBefore);
    const QString parent = m_windows.FilePath(QStringLiteral("Laufwerk"));
    const QString folder = parent + QStringLiteral("/Bilder");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir::setCurrent(folder));

    Form1->Button2->click(); // "BILDE", the pause, the number: connects
    QVERIFY(Form2->CheckBox1->isChecked());
    const QString capture = QDir(folder).filePath(Form2->Capture().FileName());
    const QByteArray first = FramedBlock("\xFF\xD8 eins \xFF\xD9");
    m_pty->Send(first);
    takeIn(quint64(first.size()));
    QCOMPARE(PictureNames(folder).size(), 1);

    const QByteArray second = "OK\r\n" + FramedBlock("\xFF\xD8 zwei \xFF\xD9");
    if (receivedBefore) {
        m_pty->Send(second);
        for (int i = 0; i < 200 && Form2->BytesReceived() < quint64(first.size() + second.size()); ++i)
            platform::TTimer::AdvanceFakeClock(20);
        QCOMPARE(PictureNames(folder).size(), 1); // not taken yet
    }
    QVERIFY(QDir(parentGone ? parent : folder).removeRecursively());
    if (madeAgain)
        QVERIFY(QDir().mkdir(folder));
    if (!receivedBefore)
        m_pty->Send(second);
    for (int i = 0;
         i < 200 && Form2->CheckBox1->isChecked() && Form2->BytesReceived() < quint64(first.size() + second.size());
         ++i)
        platform::TTimer::AdvanceFakeClock(20);
    platform::TTimer::AdvanceFakeClock(20);
    QCoreApplication::processEvents(); // the box told after the poll

    // One box, naming the folder.
    QCOMPARE(m_windows.messages.size(), 1);
    QVERIFY2(m_windows.messages[0].contains(QDir::toNativeSeparators(folder)), qPrintable(m_windows.messages[0]));
    if (parentGone) {
        // Nothing more goes into nothing: the link is down.
        QVERIFY2(m_windows.messages[0].contains(QStringLiteral("kann nicht neu angelegt werden")),
                 qPrintable(m_windows.messages[0]));
        QVERIFY(!Form2->CheckBox1->isChecked());
        return;
    }
    // The capture file is back under its name with every byte, and goes on.
    QVERIFY2(Form2->CheckBox1->isChecked(), qPrintable(m_windows.messages[0]));
    QCOMPARE(FileBytes(capture), first + second);
    QCOMPARE(QDir::current().absolutePath(), QFileInfo(folder).absoluteFilePath());
    // The second picture is in the folder.
    QCOMPARE(PictureNames(folder).size(), 1);
    QCOMPARE(FileBytes(folder + '/' + PictureNames(folder).front()), QByteArray("\xFF\xD8 zwei \xFF\xD9"));
    Form2->Button3->click();
    QCOMPARE(FileBytes(capture), first + second);
}

void TestLive::folderGoesTwiceOneBox()
{
    // The folder goes a second time while the box of the first time is
    // still open: its message is added to that box, no second box opens.
    const QString folder = m_windows.FilePath(QStringLiteral("Bilder"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir::setCurrent(folder));
    Form1->Button2->click();
    QVERIFY(Form2->CheckBox1->isChecked());
    QStringList openWhileFirst;
    int boxes = 0;
    // Bytes come each time, so that each message tells another count.
    const auto removeAndPoll = [&] {
        m_pty->Send("OK\r\n");
        takeIn(Form2->BytesReceived() + 4);
        QVERIFY(QDir(folder).removeRecursively());
        platform::TTimer::AdvanceFakeClock(40);
        QCoreApplication::processEvents();
    };
    const platform::ErrorPresenter before =
        platform::SetErrorPresenter([&](const QString &, const QString &) {
            if (++boxes > 1)
                return;
            // The first box is open: the folder goes again beneath it.
            removeAndPoll();
            openWhileFirst = platform::OpenErrorBoxes();
        });
    struct Restore {
        platform::ErrorPresenter presenter;
        ~Restore() { platform::SetErrorPresenter(presenter); }
    } restore{before};
    removeAndPoll();
    QCOMPARE(boxes, 1);
    QCOMPARE(openWhileFirst.size(), 1);
    QCOMPARE(openWhileFirst[0].count(QStringLiteral("ist entfernt worden")), 2);
    QVERIFY(Form2->CheckBox1->isChecked());
    Form2->Button3->click();
}

void TestLive::conversionAfterFolderMadeAgain()
{
    // Not connected: nothing notices the folder going but the next picture.
    const QString folder = m_windows.FilePath(QStringLiteral("Bilder"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir::setCurrent(folder));
    const QString recording = m_windows.FilePath(QStringLiteral("aufnahme.bin"));
    QFile file(recording);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(FramedBlock("\xFF\xD8 eins \xFF\xD9")) > 0);
    file.close();
    Form1->CheckBox8->setChecked(false);
    Form1->OpenDialog1->SetChooser([&](const TOpenDialog &) { return std::optional<QString>(recording); });
    Form1->Aufnahmeffnen1->trigger();
    QCOMPARE(PictureNames(folder).size(), 1);

    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkdir(folder));
    Form1->Aufnahmeffnen1->trigger();
    // The picture and its journal line are in the folder made again.
    QVERIFY2(m_windows.messages.isEmpty(), qPrintable(m_windows.messages.join('|')));
    QCOMPARE(PictureNames(folder).size(), 1);
    QCOMPARE(FileBytes(folder + '/' + PictureNames(folder).front()), QByteArray("\xFF\xD8 eins \xFF\xD9"));
    const QByteArray journal = FileBytes(folder + QStringLiteral("/Bilder.tsv"));
    QVERIFY2(journal.contains(PictureNames(folder).front().toUtf8()), journal.constData());
}

void TestLive::connectAfterFolderMadeAgain()
{
    // Removed and made again while not connected: the next connection's
    // capture file and its picture go to the folder under that path.
    const QString folder = m_windows.FilePath(QStringLiteral("Bilder"));
    QVERIFY(QDir().mkpath(folder));
    UsePictureFolder(folder); // chosen as the user chooses it
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkdir(folder));

    Form1->Button2->click(); // connects
    QVERIFY2(Form2->CheckBox1->isChecked(), qPrintable(m_windows.messages.join('|')));
    const QByteArray block = FramedBlock("\xFF\xD8 eins \xFF\xD9");
    m_pty->Send(block);
    takeIn(quint64(block.size()));
    QVERIFY2(m_windows.messages.isEmpty(), qPrintable(m_windows.messages.join('|')));
    QCOMPARE(FileBytes(QDir(folder).filePath(Form2->Capture().FileName())), block);
    QCOMPARE(PictureNames(folder).size(), 1);
    Form2->Button3->click();
}

// --- The device goes inside a pause ----------------------------------------

void TestLive::deviceBackInsidePause_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("pause");      // the pause in which the device goes
    QTest::addColumn<bool>("back");      // and comes back before it ends
    QTest::addColumn<QByteArray>("due"); // the line due after that pause
    QTest::newRow("1 s, back") << "Button4" << 0 << true << QByteArray("CONSI\r");
    QTest::newRow("3 s, back") << "Button2" << 0 << true << QByteArray("2\r");
    QTest::newRow("30 s, back") << "Timer2" << 1 << true << QByteArray("CONBA\r");
    QTest::newRow("3 s, not back") << "Button2" << 0 << false << QByteArray("2\r");
}

void TestLive::deviceBackInsidePause()
{
    QFETCH(QString, sequence);
    QFETCH(int, pause);
    QFETCH(bool, back);
    QFETCH(QByteArray, due);
    Form2->Button1->click();
    m_windows.pauses.onPause = [&](int k) {
        if (k != pause)
            return;
        lineOutput(); // what went out before the pause
        if (back) {
            QVERIFY(m_pty->Return());
        } else {
            m_pty->Vanish();
            // Its path leads nowhere, also should another process's
            // terminal get the number meanwhile.
            m_pty->MapPort(3, QDir(m_pty->Folder()).filePath(QStringLiteral("weg")));
        }
    };
    runSequence(sequence);
    m_windows.pauses.onPause = {};
    QCoreApplication::processEvents(); // the boxes told after the handler

    const QString line = QString::fromLatin1(due.chopped(1));
    const QStringList sent = Form2->Memo3->toPlainText().split('\n');
    if (back) {
        // Sent to the device that is back, and listed.
        QVERIFY2(lineOutput().startsWith(due), due.constData());
        QVERIFY(sent.contains(line));
        QVERIFY(!Form2->DeviceMissing());
    } else {
        // Not listed, and one message says it was not sent.
        QVERIFY(!sent.contains(line));
        QVERIFY(Form2->DeviceMissing());
        QVERIFY2(
            std::any_of(m_windows.messages.begin(), m_windows.messages.end(),
                        [&](const QString &m) { return m.contains(QStringLiteral("„%1“ nicht gesendet").arg(line)); }),
            qPrintable(m_windows.messages.join('|')));
    }
    // The loss was told.
    QVERIFY2(std::any_of(m_windows.messages.begin(), m_windows.messages.end(),
                         [](const QString &m) { return m.contains(QStringLiteral("unterbrochen")); }),
             qPrintable(m_windows.messages.join('|')));
    m_windows.messages.clear();
}

// --- Bytes that arrive inside a pause --------------------------------------

void TestLive::bytesInsidePauseReachCaptureFile_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("pause");
    QTest::newRow("1 s") << "Button4" << 2;
    QTest::newRow("3 s") << "Button2" << 0;
    QTest::newRow("30 s, modem") << "Timer2" << 1;
}

void TestLive::bytesInsidePauseReachCaptureFile()
{
    // A process killed inside the pause keeps what the capture file holds at
    // that moment: everything read in the pause has to be in it then, before
    // any poll.
    QFETCH(QString, sequence);
    QFETCH(int, pause);
    Form2->Button1->click();
    const QString capture = captureOnDisk();
    const QByteArray answer = "OK\r\nCONNECT 115200\r\n" + QByteArray(300, 'x');
    QByteArray onDisk;
    QString textThen;
    m_windows.pauses.onPause = [&](int k) {
        if (k != pause)
            return;
        m_pty->Send(answer);
        platform::BlockingWait(100); // the pause as the program waits it
        onDisk = FileBytes(capture);
        textThen = QString::fromLatin1(Form2->Memo1->Text());
    };
    runSequence(sequence);
    m_windows.pauses.onPause = {};
    QCOMPARE(onDisk, answer);
    // The received text gets them at the polls after the pause, as before.
    QVERIFY(textThen.isEmpty());
    takeIn(quint64(answer.size()));
    QCOMPARE(Form2->Memo1->Text(), answer);
    Form2->Button3->click();
    QCOMPARE(FileBytes(capture), answer);
}

// --- A recording that is no regular file -----------------------------------

void TestLive::recordingThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("binary");
    QTest::newRow("FIFO, text") << "fifo" << false;
    QTest::newRow("FIFO, binary") << "fifo" << true;
    QTest::newRow("/dev/zero") << "zero" << true;
    QTest::newRow("folder") << "folder" << false;
}

void TestLive::recordingThatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, binary);
    QString path = m_windows.FilePath(QStringLiteral("aufnahme"));
    if (kind == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    else
        path = QStringLiteral("/dev/zero");
    Form1->CheckBox8->setChecked(binary);
    Form2->Button1->click();

    // Should the window wait at the FIFO's open, a writer comes after four
    // seconds and goes again, so that the row fails instead of hanging; the
    // open is to end without it.
    std::atomic<bool> done{false};
    std::atomic<bool> writerCame{false};
    std::thread writer([&] {
        for (int i = 0; i < 40 && !done; ++i)
            ::usleep(100000);
        while (!done && kind == "fifo") {
            writerCame = true;
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            ::usleep(100000);
        }
    });
    Form1->OpenDialog1->SetChooser([&](const TOpenDialog &) { return std::optional<QString>(path); });
    Form1->Aufnahmeffnen1->trigger();
    const bool waitedForWriter = writerCame;
    done = true;
    writer.join();

    QVERIFY(!waitedForWriter);
    QCOMPARE(m_windows.messages,
             QStringList{QStringLiteral("Datei %1 kann nicht geöffnet werden.\nkeine gewöhnliche Datei.").arg(path)});
    m_windows.messages.clear();
    // The poll goes on.
    m_pty->Send("OK\r\n");
    takeIn(4);
    QCOMPARE(Form2->Memo1->Text(), QByteArray("OK\r\n"));
}

// --- A line that never ends a picture --------------------------------------

void TestLive::endlessLineIsBounded_data()
{
    QTest::addColumn<QByteArray>("head"); // where the text begins
    QTest::addColumn<bool>("marker");     // a start marker in the newest part
    QTest::addColumn<bool>("waiting");    // a complete block that waits to be written
    QTest::newRow("noise") << QByteArray() << false << false;
    QTest::newRow("noise, a block opened") << QByteArray() << true << false;
    QTest::newRow("a block waiting, noise after it") << FramedBlock("\xFF\xD8 wartet \xFF\xD9") << false << true;
}

void TestLive::endlessLineIsBounded()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, marker);
    QFETCH(bool, waiting);
    constexpr qsizetype Bound = TForm2::ReceivedBound;
    if (waiting)
        Form1->Edit2->setText(QStringLiteral("fehlt/Kamera")); // its file can't be made
    Form2->Button1->click();
    QByteArray text = head + QByteArray(Bound - 1000, 'n');
    const QByteArray opened = "CAM_B\r\nFF D8 " + QByteArray(5000, 'h');
    if (marker)
        text += opened;
    Form2->Memo1->SetText(text);
    platform::TTimer::AdvanceFakeClock(20);
    m_windows.messages.clear();

    const QByteArray more = QByteArray(2000, 'm');
    m_pty->Send(more);
    takeIn(quint64(more.size()));
    const QByteArray &now = Form2->Memo1->Text();
    QVERIFY(now.size() <= Bound);
    QVERIFY(now.endsWith(more));
    QVERIFY(Form2->ReceivedDropped() > 0);
    if (marker)
        QCOMPARE(now, opened + more);
    // The main window's buffer reads the same bytes, held once.
    QCOMPARE(Form1->Memo1->View().data(), Form2->Memo1->Text().constData());
    if (waiting) {
        QVERIFY(now.startsWith(head.left(head.indexOf("CAM_E") + 5)));
        // Written once the cause is gone, and the text emptied.
        Form1->Edit2->setText(QStringLiteral("Kamera"));
        m_windows.messages.clear();
        platform::TTimer::AdvanceFakeClock(20);
        QCOMPARE(FileBytes(QDir::current().filePath(PictureNames(QDir::currentPath()).value(0))),
                 QByteArray("\xFF\xD8 wartet \xFF\xD9"));
    }
    Form2->Button3->click();
}

void TestLive::placesAfterDroppedText_data()
{
    // The text: 0..99 from capture 1000 on, a byte of value 0 left out,
    // then 100..199 from capture 1101 on.
    QTest::addColumn<quint64>("from");
    QTest::addColumn<quint64>("to");
    QTest::addColumn<quint64>("start"); // a stretch of the text after the drop
    QTest::addColumn<quint64>("end");
    QTest::addColumn<quint64>("captureStart");
    QTest::addColumn<quint64>("captureEnd");
    QTest::newRow("front, inside the first run") << 0ull << 40ull << 0ull << 10ull << 1040ull << 1050ull;
    QTest::newRow("front, into the second run") << 0ull << 150ull << 0ull << 50ull << 1151ull << 1201ull;
    QTest::newRow("middle, across the runs") << 50ull << 150ull << 40ull << 60ull << 1040ull << 1161ull;
    QTest::newRow("after the text kept") << 150ull << 200ull << 90ull << 150ull << 1090ull << 1151ull;
}

void TestLive::placesAfterDroppedText()
{
    QFETCH(quint64, from);
    QFETCH(quint64, to);
    QFETCH(quint64, start);
    QFETCH(quint64, end);
    QFETCH(quint64, captureStart);
    QFETCH(quint64, captureEnd);
    ReceivedPlaces places;
    places.Note(0, 1000);
    places.Note(100, 1101);
    places.DropRange(from, to);
    const auto capture = places.Capture(start, end);
    QVERIFY(capture);
    QCOMPARE(capture->first, captureStart);
    QCOMPARE(capture->second, captureEnd);
}

QTEST_MAIN(TestLive)
#include "test_live.moc"
