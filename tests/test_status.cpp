// What the main window tells: the status line through command sequences, a
// download series and its end, scheduled capture, live pictures and their
// verdict, conversions of one or several recordings; the journal lines the
// window writes; and the picture folder (choosing it, opening it, a folder
// that can't be used, and using the folder remembered at a start with
// --bildordner only). On a pseudo-terminal, with pauses and ticks on a fake
// clock and the timers on the fake timer clock.

#include "app/PictureFolder.h"
#include "app/StatusLine.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/core/SystemReason.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"
#include "portdialog/Unit3.h"
#include "pty_fixture.h"

#include "CameraBlocks.h"
#include "WindowFixture.h"
#include "JpegFixtures.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cerrno>

#include <functional>
#include <memory>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// The program itself, offscreen, started in `folder` with the variables
// given; owned by `parent`.
QProcess *launchProgram(QObject *parent, const QStringList &arguments, const QString &folder,
                        const QList<std::pair<QString, QString>> &variables)
{
    auto *p = new QProcess(parent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto &[name, value] : variables)
        env.insert(name, value);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(folder);
    p->start(QStringLiteral(BRAVELKO_APP_PATH), arguments);
    return p;
}

// The folder a running program is in.
QString folderOf(QProcess *p)
{
    return QFileInfo(QStringLiteral("/proc/%1/cwd").arg(p->processId())).symLinkTarget();
}

// A running program has come as far as its event loop: its main thread
// waits in poll(), which it first does there, after its start has chosen
// the folder it works in.
bool inEventLoop(QProcess *p)
{
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(p->processId()));
    return wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("poll");
}

QByteArray smallJpeg()
{
    fixtures::JpegOptions o;
    o.width = 16;
    o.height = 8;
    return fixtures::EncodeJpeg(o);
}

QByteArray hexPairs(const QByteArray &bytes)
{
    return HexPayload(bytes);
}
QByteArray hexBlock(const QByteArray &bytes)
{
    return FramedBlock(bytes, sim::DataForm::Hex);
}
QByteArray rawBlock(const QByteArray &bytes)
{
    return "CAM_B\r\n" + bytes + "CAM_E";
}

bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The journal's lines without the header, each split into its fields.
QList<QStringList> journalLines(const QString &folder)
{
    const QStringList lines =
        QString::fromUtf8(FileBytes(folder + QStringLiteral("/Bilder.tsv"))).split('\n', Qt::SkipEmptyParts);
    QList<QStringList> fields;
    for (qsizetype i = 1; i < lines.size(); ++i)
        fields << lines[i].split('\t');
    return fields;
}

// Receives the URLs "Bildordner öffnen" hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

class TestStatus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sequenceSteps_data();
    void sequenceSteps();
    void failedSequenceLeavesNoStep();
    void seriesEnd_data();
    void seriesEnd();
    void seriesThroughTheLine();
    void nextCapture();
    void livePicture_data();
    void livePicture();

    void conversion_data();
    void conversion();
    void resultShownWhole();
    void severalRecordings();
    void conversionJournal();

    void chooseFolder();
    void unusableFolder_data();
    void unusableFolder();
    void folderNotChangedWhileConnected();
    void openFolder();
    void rememberedFolderOnlyWithOption();
    void defaultFolderWithOption_data();
    void defaultFolderWithOption();

private:
    QString status() const;                // the whole text, refreshed now
    QString firstPart() const;             // its most important part
    QString shownFirstLine() const;        // what the label shows now, without a refresh
    void receive(const QByteArray &bytes); // the device sends; the link polls it in

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_config;
    QString m_oldCwd;
    std::unique_ptr<PtyLine> m_pty;
    QStringList m_messages;
    std::function<void(std::uint32_t)> m_onPause;
    std::uint32_t m_tick = 10000;
};

void TestStatus::initTestCase()
{
    CreateFormsOnFakeTime(m_messages, m_tick, [this](std::uint32_t ms) {
        if (m_onPause)
            m_onPause(ms);
        m_tick += ms;
    });
    m_oldCwd = QDir::currentPath();
}

void TestStatus::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_config->isValid());
    qputenv("XDG_CONFIG_HOME", m_config->path().toLocal8Bit());
    QDir::setCurrent(m_dir->path());
    m_pty = std::make_unique<PtyLine>(3);
    QVERIFY(m_pty->IsOpen());
    m_messages.clear();
    m_onPause = {};
    m_tick += 100000;
    Form1->LastResult.clear();
    Form1->Acquisition() = AcquisitionState();
}

void TestStatus::cleanup()
{
    Form2->Button3->click();
    m_onPause = {};
    Form1->CheckBox7->setChecked(false);
    Form1->CheckBox5->setChecked(false);
    Form1->CheckBox6->setChecked(false);
    for (QCheckBox *box : {Form1->CheckBox1, Form1->CheckBox8, Form1->CheckBox9})
        box->setChecked(true);
    Form1->Edit2->setText(QStringLiteral("Kamera"));
    Form1->Edit3->setText(QStringLiteral("3"));
    Form1->Edit4->setText(QStringLiteral("2"));
    Form1->Timer1->SetEnabled(true);
    Form1->Timer2->SetEnabled(false);
    Form1->OpenDialog1->SetChooser({});
    Form1->OpenDialog1->SetFilesChooser({});
    Form1->OpenDialog1->FileName.clear();
    Form1->FolderDialog1->SetChooser({});
    Form1->Memo1->Clear();
    Form2->Memo1->Clear();
    m_pty.reset();
    QDir::setCurrent(m_oldCwd);
    qunsetenv("XDG_CONFIG_HOME");
    m_dir.reset();
    m_config.reset();
}

QString TestStatus::status() const
{
    auto *line = Form1->findChild<StatusLine *>();
    line->Refresh();
    return line->Text();
}

QString TestStatus::firstPart() const
{
    return status().section(QStringLiteral(" | "), 0, 0);
}

QString TestStatus::shownFirstLine() const
{
    return Form1->findChild<QLabel *>(QStringLiteral("StatusLine"))->toolTip();
}

void TestStatus::receive(const QByteArray &bytes)
{
    const quint64 expected = Form2->BytesReceived() + quint64(bytes.size());
    m_pty->Send(bytes);
    for (int polls = 0; Form2->BytesReceived() < expected && polls < 1000; ++polls)
        platform::Guard([] { Form2->Timer1Timer(); });
}

// --- The step of a running sequence -----------------------------------------

void TestStatus::sequenceSteps_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QStringList>("atPauses"); // the label's first part when each pause begins
    QTest::addColumn<QString>("after");        // the first part once the handler has returned

    const QString linked = QStringLiteral("COM3 (%1) verbunden");
    QTest::newRow("BILD") << "Button4"
                          << QStringList{"sende CONBA (1/5)", "sende CONSI (2/5)", "sende CONRL (3/5)",
                                         "sende CONDB (4/5)"}
                          << "BILD: warte auf Daten";
    QTest::newRow("dial") << "Button3" << QStringList{"sende AT (1/2)"} << linked;
    QTest::newRow("download") << "Button2" << QStringList{"DOWNLOAD Bild 4: sende BILDE (1/2)"}
                              << "DOWNLOAD Bild 4: warte auf Daten";
    // The modem's wait counts down, also while the handler stands still.
    QTest::newRow("scheduled capture") << "Timer2" << QStringList{"sende AT (1/2)",         "warte auf Modem (30 s)",
                                                                  "warte auf Modem (18 s)", "sende CONBA (1/5)",
                                                                  "sende CONSI (2/5)",      "sende CONRL (3/5)",
                                                                  "sende CONDB (4/5)"}
                                       << "BILD: warte auf Daten";
}

void TestStatus::sequenceSteps()
{
    QFETCH(QString, handler);
    QFETCH(QStringList, atPauses);
    QFETCH(QString, after);

    Form1->Edit4->setText(QStringLiteral("4"));
    QStringList seen;
    m_onPause = [&](std::uint32_t ms) {
        // The label was set before the pause began: it is painted during
        // the pause, without a refresh of its own.
        seen << shownFirstLine().section(QStringLiteral(" | "), 0, 0);
        if (ms == 30000) {
            m_tick += 12000;
            seen << firstPart();
            m_tick -= 12000;
        }
    };
    if (handler == QLatin1String("Timer2"))
        Form1->Timer2Timer();
    else
        Form1->findChild<QPushButton *>(handler)->click();
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('|')));
    QCOMPARE(seen, atPauses);
    QCOMPARE(firstPart(), after.contains(QLatin1String("%1")) ? after.arg(m_pty->SlavePath()) : after);
}

void TestStatus::failedSequenceLeavesNoStep()
{
    // COM3 leads nowhere: the first command can't connect, the sequence ends
    // there, and no step of it is left on the line.
    m_pty->MapPort(3, m_dir->filePath(QStringLiteral("kein-geraet")));
    Form1->Button4->click();
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(firstPart(), QStringLiteral("Nicht verbunden"));
}

// --- A picture that does not come ------------------------------------------

void TestStatus::seriesEnd_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<bool>("series");          // CheckBox9
    QTest::addColumn<QList<int>>("byteTimes"); // ms after the request when a byte comes
    QTest::addColumn<int>("quietUntil");       // still waiting just before this (ms after the request)
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QString>("missed");

    QTest::newRow("series, nothing comes")
        << "Button2" << true << QList<int>{} << 30000 << "DOWNLOAD Bild 6: warte auf Daten"
        << "Serie beendet: Bild 6 kam nicht";
    // A slow line that still sends is given its time after its last byte.
    QTest::newRow("series, slow line") << "Button2" << true << QList<int>{10000, 25000} << 55000
                                       << "DOWNLOAD Bild 6: 2 B empfangen"
                                       << "Serie beendet: Bild 6 kam nicht";
    QTest::newRow("single download") << "Button2" << false << QList<int>{} << 30000
                                     << "DOWNLOAD Bild 6: warte auf Daten"
                                     << "DOWNLOAD Bild 6: kein Bild gekommen";
    QTest::newRow("BILD") << "Button4" << true << QList<int>{} << 30000 << "BILD: warte auf Daten"
                          << "BILD: kein Bild gekommen";
}

void TestStatus::seriesEnd()
{
    QFETCH(QString, handler);
    QFETCH(bool, series);
    QFETCH(QList<int>, byteTimes);
    QFETCH(int, quietUntil);
    QFETCH(QString, waiting);
    QFETCH(QString, missed);

    Form1->CheckBox9->setChecked(series);
    Form1->Edit4->setText(QStringLiteral("6"));
    Form1->findChild<QPushButton *>(handler)->click();
    const std::uint32_t request = m_tick;
    for (int at : byteTimes) {
        m_tick = request + std::uint32_t(at);
        receive("x");
    }
    m_tick = request + std::uint32_t(quietUntil) - 1;
    QCOMPARE(firstPart(), waiting);
    m_tick = request + std::uint32_t(quietUntil);
    QCOMPARE(firstPart(), missed);
    // It stays said until something new is under way.
    m_tick += 600000;
    QCOMPARE(firstPart(), missed);
}

void TestStatus::seriesThroughTheLine()
{
    // Picture 3 comes, the chain asks for 4, and 4 never comes.
    Form1->CheckBox8->setChecked(false); // hex text: the live scan decodes it
    Form1->Edit4->setText(QStringLiteral("3"));
    Form1->Button2->click();
    QCOMPARE(firstPart(), QStringLiteral("DOWNLOAD Bild 3: warte auf Daten"));
    receive(hexBlock(smallJpeg()));
    LiveTick(m_tick);
    QCOMPARE(Form1->Edit4->text(), QStringLiteral("4"));
    const QString picture = Form1->LastPictureName;
    QCOMPARE(firstPart(), QStringLiteral("DOWNLOAD Bild 4: warte auf Daten"));
    QVERIFY2(status().contains(QStringLiteral(" | Bild %1 (16×8) | ").arg(picture)), qPrintable(status()));
    m_tick += AcquisitionState::PictureTimeoutMs;
    QCOMPARE(firstPart(), QStringLiteral("Serie beendet: Bild 4 kam nicht"));
    // The capture file's name while connected.
    QCOMPARE(status().section(QStringLiteral(" | "), 2, 2), Form2->Capture().FileName());
    Form2->Button3->click();
    QVERIFY(!status().contains(Form2->Capture().FileName()));
}

void TestStatus::nextCapture()
{
    Form1->CheckBox5->setChecked(true); // no dialling: the capture only sends its request
    Form1->Edit3->setText(QStringLiteral("7"));
    auto expected = [](qint64 ms) {
        const QDateTime at = QDateTime::currentDateTime().addMSecs(ms);
        return at.date() == QDate::currentDate()
                   ? QStringLiteral("nächstes Bild um %1").arg(at.toString(QStringLiteral("HH:mm")))
                   : QStringLiteral("nächstes Bild am %1 um %2")
                         .arg(at.toString(QStringLiteral("dd.MM.")), at.toString(QStringLiteral("HH:mm")));
    };
    // The minute may turn while the test runs: either side of it will do.
    auto shows = [&](qint64 ms) {
        const QString before = expected(ms - 2000), text = status(), after = expected(ms + 2000);
        return text.contains(before) || text.contains(after);
    };
    Form1->CheckBox6->setChecked(true);
    QVERIFY2(shows(7 * 60000), qPrintable(status()));
    QVERIFY2(firstPart().startsWith(QStringLiteral("nächstes Bild")), qPrintable(status()));

    // At the capture the next one is one interval on, and its request is
    // awaited first.
    Form1->Timer2Timer();
    QVERIFY2(shows(7 * 60000), qPrintable(status()));
    QCOMPARE(firstPart(), QStringLiteral("BILD: warte auf Daten"));

    Form1->CheckBox6->setChecked(false);
    QVERIFY(!status().contains(QStringLiteral("nächstes Bild")));
}

// --- A live picture and its verdict -----------------------------------------

void TestStatus::livePicture_data()
{
    QTest::addColumn<bool>("raw");          // "Fortlaufend": the live scan takes raw bytes
    QTest::addColumn<QByteArray>("before"); // what comes before the block
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("said");    // %1: the picture's name
    QTest::addColumn<QString>("verdict"); // in the journal
    QTest::addColumn<QString>("size");    // width and height in the journal

    const QByteArray jpeg = smallJpeg();
    QTest::newRow("hex text, hex mode") << false << QByteArray("OK\r\n") << hexBlock(jpeg) << "Bild %1 (16×8)"
                                        << "Bild"
                                        << "16\t8";
    // The settings the device was told and the live scan's mode disagree.
    QTest::newRow("hex text, raw mode") << true << QByteArray() << rawBlock(hexPairs(jpeg))
                                        << "%1: kein JPEG (Hex-Text in Binärmodus)"
                                        << "Hex-Text"
                                        << "\t";
    QTest::newRow("raw bytes, hex mode") << false << QByteArray("OK\r\n") << rawBlock(jpeg)
                                         << "%1: kein JPEG (Rohdaten im Hex-Modus)"
                                         << "Rohdaten"
                                         << "\t";
    QTest::newRow("cut picture") << false << QByteArray() << hexBlock(jpeg.left(jpeg.size() - 10))
                                 << "%1: abgeschnitten (16×8)"
                                 << "abgeschnitten"
                                 << "16\t8";
    QTest::newRow("two pictures") << false << QByteArray() << hexBlock(jpeg + jpeg) << "%1: Bild mit Rest (zwei Bilder)"
                                  << "Bild mit Rest"
                                  << "16\t8";
    QTest::newRow("noise") << false << QByteArray() << rawBlock("\x13\x37 noise") << "%1: kein JPEG"
                           << "kein JPEG"
                           << "\t";
}

void TestStatus::livePicture()
{
    QFETCH(bool, raw);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, block);
    QFETCH(QString, said);
    QFETCH(QString, verdict);
    QFETCH(QString, size);

    Form1->CheckBox9->setChecked(false);
    Form1->CheckBox7->setChecked(raw);
    ConnectLink();
    const QByteArray noise = "+++ATZ\r\n"; // received before; it stays in the capture file
    receive(noise);
    Form2->Memo1->Clear(); // as a scheduled capture empties it
    receive(before + block + "\r\nrest");
    LiveTick(m_tick);
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('|')));
    const QString name = Form1->LastPictureName;
    QVERIFY(!name.isEmpty());
    QCOMPARE(Form1->LastResult, said.arg(name));
    QVERIFY2(status().contains(said.arg(name)), qPrintable(status()));

    // The journal names the picture, its verdict, and where its block stands
    // in the capture file.
    const QList<QStringList> lines = journalLines(m_dir->path());
    QCOMPARE(lines.size(), 1);
    const QStringList &l = lines[0];
    QCOMPARE(l.size(), 9);
    QCOMPARE(l[1], name);
    QCOMPARE(l[2].toLongLong(), QFileInfo(name).size());
    QCOMPARE(l[3], verdict);
    QCOMPARE(l[4] + '\t' + l[5], size);
    QCOMPARE(l[6], Form2->Capture().FileName());
    const QByteArray captured = FileBytes(Form2->Capture().FileName());
    const qsizetype start = captured.indexOf("CAM_B");
    QCOMPARE(l[7].toLongLong(), start);
    QCOMPARE(l[8].toLongLong(), start + block.size() - (block.endsWith("\r\n") ? 2 : 0));
    QCOMPARE(captured.mid(l[8].toLongLong() - 5, 5), QByteArray("CAM_E"));
}

// --- Conversions ------------------------------------------------------------

void TestStatus::conversion_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("recording");
    QTest::addColumn<QString>("said");

    const QByteArray jpeg = smallJpeg(), hex = hexBlock(jpeg), raw = rawBlock(jpeg);
    // The demo's capture file: hex pictures, then a raw one.
    // Blocks of both forms: the automatic conversion takes each in its own.
    QTest::newRow("mixed, binary mode") << true << hex + hex + hex + hex + hex + raw
                                        << "6 Dateien aus aufnahme.txt: 1 Bild, 5 Hex-Text "
                                           "(gemischt: mit Bilder → „Aufnahme(n) automatisch umwandeln…“)";
    QTest::newRow("mixed, text mode") << false << hex + hex + raw
                                      << "3 Dateien aus aufnahme.txt: 2 Bilder, 1 Rohdaten "
                                         "(gemischt: mit Bilder → „Aufnahme(n) automatisch umwandeln…“)";
    // One form only, the other mode's: "Binärdaten" is the switch.
    QTest::newRow("hex, binary mode") << true << hex + hex
                                      << "2 Dateien aus aufnahme.txt: 2 Hex-Text "
                                         "(mit „Binärdaten“ abgeschaltet umwandeln)";
    QTest::newRow("raw, text mode") << false << raw
                                    << "1 Datei aus aufnahme.txt: 1 Rohdaten "
                                       "(mit „Binärdaten“ eingeschaltet umwandeln)";
    QTest::newRow("pictures") << true << raw + raw << "2 Dateien aus aufnahme.txt: 2 Bilder";
    QTest::newRow("one picture") << false << hex << "1 Datei aus aufnahme.txt: 1 Bild";
    QTest::newRow("cut and noise") << true << rawBlock(jpeg.left(100)) + rawBlock("Rauschen")
                                   << "2 Dateien aus aufnahme.txt: 1 abgeschnitten, 1 kein JPEG";
    QTest::newRow("no block") << true << QByteArray("OK\r\nCAM_B nur ein Anfang")
                              << "aufnahme.txt: keine Blöcke gefunden";
}

void TestStatus::conversion()
{
    QFETCH(bool, binary);
    QFETCH(QByteArray, recording);
    QFETCH(QString, said);

    const QString file = m_dir->filePath(QStringLiteral("aufnahme.txt"));
    QVERIFY(writeFile(file, recording));
    Form1->CheckBox8->setChecked(binary);
    Form1->OpenDialog1->SetChooser([file](const TOpenDialog &) { return std::optional<QString>(file); });
    Form1->Button1->click();
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('|')));
    QCOMPARE(Form1->LastResult, said);
    QVERIFY(status().contains(said));
    // A file of hex text or noise is never called a picture.
    QVERIFY(!status().contains(QStringLiteral("Bild Kamera_")));
}

void TestStatus::resultShownWhole()
{
    // The longest capture file name with the mixed hint: the status line's
    // second line shows it all, not cut with "…".
    const QByteArray jpeg = smallJpeg(), hex = hexBlock(jpeg), raw = rawBlock(jpeg);
    const QString file = m_dir->filePath(QStringLiteral("Mitschnitt_COM_4294967295.txt"));
    QVERIFY(writeFile(file, hex + hex + hex + hex + hex + raw));
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    Form1->CheckBox8->setChecked(true);
    Form1->OpenDialog1->SetChooser([file](const TOpenDialog &) { return std::optional<QString>(file); });
    Form1->Button1->click();
    auto *result = Form1->findChild<QLabel *>(QStringLiteral("StatusResult"));
    QVERIFY(result);
    // The result whole; what follows it may give way, and the tool tip
    // holds all.
    QVERIFY2(result->text().startsWith(Form1->LastResult + QStringLiteral(" | ")), qPrintable(result->text()));
    QVERIFY2(result->fontMetrics().horizontalAdvance(result->text()) <= result->width(),
             qPrintable(QStringLiteral("%1 px").arg(result->width())));
    QVERIFY2(result->toolTip().startsWith(Form1->LastResult), qPrintable(result->toolTip()));
    QVERIFY2(result->toolTip().contains(QStringLiteral("B seit letztem Bild")), qPrintable(result->toolTip()));
}

void TestStatus::severalRecordings()
{
    const QByteArray jpeg = smallJpeg();
    const QString a = m_dir->filePath(QStringLiteral("a.bin")), b = m_dir->filePath(QStringLiteral("b.bin")),
                  c = m_dir->filePath(QStringLiteral("c.bin")), gone = m_dir->filePath(QStringLiteral("weg.bin"));
    QVERIFY(writeFile(a, rawBlock(jpeg) + rawBlock("eins")));
    QVERIFY(writeFile(b, hexBlock(jpeg)));
    QVERIFY(writeFile(c, rawBlock(jpeg)));
    QStringList offered;
    bool multi = false;
    Form1->OpenDialog1->SetFilesChooser([&](const TOpenDialog &d) {
        multi = d.AllowMultiSelect;
        return std::optional<QStringList>(offered);
    });

    // Each in turn, as one click per file would: one that can't be read is
    // told in its own box, the next is converted all the same.
    offered = {a, gone, b, c};
    Form1->Button1->click();
    QVERIFY(multi);
    QCOMPARE(m_messages, QStringList{QStringLiteral("Datei %1 kann nicht geöffnet werden.\n%2.")
                                         .arg(gone, QString::fromStdString(platform::SystemReason(ENOENT)))});
    QStringList names;
    QCOMPARE(PicturesIn(m_dir->path(), &names), (QList<QByteArray>{jpeg, "eins", hexPairs(jpeg), jpeg}));
    QCOMPARE(Form1->LastResult,
             QStringLiteral("4 Dateien aus 3 Aufnahmen: 2 Bilder, 1 Hex-Text, 1 kein JPEG "
                            "(gemischt: mit Bilder → „Aufnahme(n) automatisch umwandeln…“); 1 Aufnahme mit Fehler"));
    // The last one is the dialog's name, as after the last of the clicks.
    QCOMPARE(Form1->OpenDialog1->FileName, c);
    QVERIFY(fixtures::Near(Form1->Image1->Picture().pixel(1, 1), Qt::red));
    // Each picture's line names the recording it came from.
    QStringList sources;
    for (const QStringList &l : journalLines(m_dir->path()))
        sources << l[6];
    QCOMPARE(sources, (QStringList{a, a, b, c}));

    // Cancelled: the last one again, as a single click does.
    m_messages.clear();
    offered.clear();
    Form1->Button1->click();
    QCOMPARE(PicturesIn(m_dir->path()).size(), 5);
    QCOMPARE(Form1->LastResult, QStringLiteral("1 Datei aus c.bin: 1 Bild"));
}

void TestStatus::conversionJournal()
{
    // Binary mode: the places are those of the file.
    const QByteArray jpeg = smallJpeg();
    const QByteArray recording = "OK\r\n" + rawBlock(jpeg) + "\r\nOK\r\n" + rawBlock("kaputt");
    const QString file = m_dir->filePath(QStringLiteral("mitschnitt.bin"));
    QVERIFY(writeFile(file, recording));
    Form1->OpenDialog1->SetChooser([file](const TOpenDialog &) { return std::optional<QString>(file); });
    Form1->Button1->click();
    QStringList names;
    PicturesIn(m_dir->path(), &names);
    const QList<QStringList> lines = journalLines(m_dir->path());
    QCOMPARE(lines.size(), 2);
    const qsizetype second = recording.lastIndexOf("CAM_B");
    const QList<QStringList> expected{
        {names[0], QString::number(jpeg.size()), "Bild", "16", "8", file, "4",
         QString::number(4 + rawBlock(jpeg).size())},
        {names[1], "6", "kein JPEG", "", "", file, QString::number(second), QString::number(recording.size())},
    };
    for (int i = 0; i < 2; ++i)
        QCOMPARE(lines[i].mid(1), expected[i]);
    QVERIFY(QDateTime::fromString(lines[0][0], Qt::ISODate).isValid());
    QVERIFY(lines[0][0].contains(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$"))));
}

// --- The picture folder -----------------------------------------------------

void TestStatus::chooseFolder()
{
    const QString start = QDir::currentPath();
    QTemporaryDir chosen;
    QString offeredFrom;
    Form1->FolderDialog1->SetChooser([&](const TFolderDialog &d) {
        offeredFrom = d.Directory;
        return std::optional<QString>(chosen.path());
    });
    Form1->Bildordnerwhlen1->trigger();
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('|')));
    QCOMPARE(offeredFrom, start);
    QCOMPARE(QDir::currentPath(), chosen.path());
    QCOMPARE(Form1->findChild<StatusLine *>()->FolderText(), QStringLiteral("Bildordner: %1").arg(chosen.path()));
    // Kept for the next start, in the configuration folder.
    const QString conf = m_config->filePath(QStringLiteral("bravelko/bravelko.conf"));
    QCOMPARE(SettingsFileName(), conf);
    QCOMPARE(QSettings(conf, QSettings::IniFormat).value(QStringLiteral("Bildordner")).toString(), chosen.path());

    // Pictures, capture file and journal land there.
    Form1->CheckBox8->setChecked(false);
    Form1->CheckBox9->setChecked(false);
    Form1->Button2->click();
    receive(hexBlock(smallJpeg()));
    LiveTick(m_tick);
    Form2->Button3->click();
    const QStringList files = QDir(chosen.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 3);
    QCOMPARE(files[0], QStringLiteral("Bilder.tsv"));
    QVERIFY(files[1].startsWith(QStringLiteral("Kamera_")));
    QVERIFY(files[2].startsWith(QStringLiteral("Mitschnitt_COM_")));
    QVERIFY(QDir(start).entryList(QDir::Files).isEmpty());

    // Cancelled: nothing changes.
    Form1->FolderDialog1->SetChooser([](const TFolderDialog &) { return std::optional<QString>(); });
    Form1->Bildordnerwhlen1->trigger();
    QCOMPARE(QDir::currentPath(), chosen.path());
    QDir::setCurrent(start);
}

void TestStatus::unusableFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("gone") << "gone"
                          << "Datei oder Ordner nicht vorhanden";
    QTest::newRow("a file") << "file"
                            << "ist kein Ordner";
    QTest::newRow("not writable") << "readonly"
                                  << "";
}

void TestStatus::unusableFolder()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString start = QDir::currentPath();
    QTemporaryDir place;
    QString folder = place.filePath(QStringLiteral("Bilder"));
    bool mounted = false;
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(folder, "kein Ordner"));
    } else if (kind == QLatin1String("readonly")) {
        QVERIFY(QDir().mkdir(folder));
        const QByteArray path = QFile::encodeName(folder);
        // Root writes anywhere a permission allows: a read-only file system
        // then, for anyone else no write permission.
        if (::geteuid() == 0) {
            mounted = ::mount("tmpfs", path.constData(), "tmpfs", MS_RDONLY, "size=16k") == 0;
            if (!mounted)
                QSKIP("needs a read-only tmpfs of its own (the right to mount)");
            reason = QStringLiteral("Dateisystem nur lesbar");
        } else {
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            reason = QStringLiteral("Zugriff verweigert");
        }
    }
    struct Unmount {
        QString folder;
        bool mounted;
        ~Unmount()
        {
            if (mounted)
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    } unmount{folder, mounted};

    Form1->FolderDialog1->SetChooser([folder](const TFolderDialog &) { return std::optional<QString>(folder); });
    Form1->Bildordnerwhlen1->trigger();
    QCOMPARE(m_messages, QStringList{QStringLiteral("Bildordner „%1“ kann nicht verwendet werden: %2; Bilder und "
                                                    "Mitschnitte landen weiter in %3.")
                                         .arg(folder, reason, start)});
    QCOMPARE(QDir::currentPath(), start);
    QVERIFY(!QFileInfo::exists(SettingsFileName()));

    // The same folder remembered from an earlier run: the start says so and
    // stays where it is.
    RememberPictureFolder(folder);
    m_messages.clear();
    platform::Guard([] { UseRememberedPictureFolder(); });
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].startsWith(
        QStringLiteral("Bildordner „%1“ kann nicht verwendet werden: %2;").arg(folder, reason)));
    QCOMPARE(QDir::currentPath(), start);
}

void TestStatus::folderNotChangedWhileConnected()
{
    ConnectLink();
    int asked = 0;
    Form1->FolderDialog1->SetChooser([&](const TFolderDialog &) {
        ++asked;
        return std::optional<QString>(QDir::tempPath());
    });
    Form1->Bildordnerwhlen1->trigger();
    QCOMPARE(asked, 0);
    QCOMPARE(m_messages, QStringList{QStringLiteral("Der Bildordner kann nur ohne Verbindung gewechselt werden "
                                                    "(Aufnahme → COM-Port schließen)")});
    QCOMPARE(QDir::currentPath(), m_dir->path());
}

void TestStatus::openFolder()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    Form1->Bildordnerffnen1->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(m_dir->path())});
}

void TestStatus::rememberedFolderOnlyWithOption()
{
    // The program itself, started as the desktop entry starts it and as
    // from a terminal: only the first works in the folder chosen last.
    QTemporaryDir chosen, start;
    RememberPictureFolder(chosen.path());

    auto launch = [&](const QStringList &arguments) {
        return launchProgram(this, arguments, start.path(), {{QStringLiteral("XDG_CONFIG_HOME"), m_config->path()}});
    };
    QProcess *terminal = launch({});
    QProcess *desktop = launch({QStringLiteral("--bildordner")});
    QVERIFY(terminal->waitForStarted() && desktop->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(folderOf(desktop), chosen.path(), 20000);
    // The one from the terminal has come as far, and stays.
    QTRY_VERIFY_WITH_TIMEOUT(inEventLoop(terminal), 20000);
    QCOMPARE(folderOf(terminal), start.path());
    for (QProcess *p : {terminal, desktop}) {
        p->kill();
        p->waitForFinished();
    }
}

void TestStatus::defaultFolderWithOption_data()
{
    QTest::addColumn<QByteArray>("userDirs"); // user-dirs.dirs; empty: none
    QTest::addColumn<QString>("folder");      // below the home folder
    QTest::newRow("no user folders") << QByteArray() << "Pictures/Bravelko";
    QTest::newRow("German user folders") << QByteArray("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n") << "Bilder/Bravelko";
}

void TestStatus::defaultFolderWithOption()
{
    // No folder chosen yet: the desktop entry's start works in "Bravelko"
    // in the desktop's pictures folder, made for it; one from a terminal
    // stays in its folder.
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, folder);
    QTemporaryDir home, config, start;
    if (!userDirs.isEmpty()) {
        QFile dirs(config.filePath(QStringLiteral("user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(userDirs);
    }
    if (folder.startsWith(QLatin1String("Bilder")))
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Bilder"))); // the desktop makes its folders
    auto launch = [&](const QStringList &arguments) {
        return launchProgram(
            this, arguments, start.path(),
            {{QStringLiteral("XDG_CONFIG_HOME"), config.path()}, {QStringLiteral("HOME"), home.path()}});
    };
    QProcess *terminal = launch({});
    QProcess *desktop = launch({QStringLiteral("--bildordner")});
    QVERIFY(terminal->waitForStarted() && desktop->waitForStarted());
    const QString expected = QDir(home.path()).filePath(folder);
    QTRY_COMPARE_WITH_TIMEOUT(folderOf(desktop), expected, 20000);
    QVERIFY(QFileInfo(expected).isDir());
    QTRY_VERIFY_WITH_TIMEOUT(inEventLoop(terminal), 20000);
    QCOMPARE(folderOf(terminal), start.path());
    // Nothing was remembered: the folder is the default, not a choice.
    QVERIFY(!QFile::exists(config.filePath(QStringLiteral("bravelko/bravelko.conf"))));
    for (QProcess *p : {terminal, desktop}) {
        p->kill();
        p->waitForFinished();
    }
}

QTEST_MAIN(TestStatus)
#include "test_status.moc"
