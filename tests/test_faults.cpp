// Disk faults: a full disk and a folder where nothing may be written, met
// by the window's conversion, the live scan, the capture file and
// bravelko-convert; a recording that vanishes between choosing and reading
// it, and one that is shortened while it is held.
//
// A full disk is a tmpfs of a few pages of its own (the case then needs
// root or the right to mount, and is skipped without), unmounted
// afterwards; the live scan and the capture file meet it as a file-size
// limit of the process too, which runs anywhere. The read-only folder has a
// fallback without mounting: a folder with its write permission taken
// away, which holds for users other than root.

#include "app/Forms.h"
#include "app/TOpenDialog.h"
#include "app/Unit1.h"
#include "decode/files/Journal.h"
#include "decode/scan/Recording.h"
#include "decode/scan/TextMode.h"
#include "tests/decode_testing/RecordingFile.h"
#include "link/CaptureFile.h"
#include "link/SerialAccess.h"
#include "link/Unit2.h"
#include "platform/Guard.h"
#include "platform/core/SystemReason.h"
#include "platform/core/Ticks.h"
#include "portdialog/Unit3.h"
#include "pty_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include "CameraBlocks.h"
#include "ConvertRun.h"
#include "JpegFixtures.h"

#include "FatDisk.h"
#include "FileSizeLimit.h"
#include "TestFiles.h"
#include "WindowFixture.h"
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <ctime>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// The system's reason for an error number as the box ends it.
static QString reasonLine(int error)
{
    return QString::fromStdString(platform::SystemReason(error)) + QLatin1Char('.');
}

namespace {

constexpr int Page = 4096; // tmpfs hands out room in pages

// A folder on a file system of its own: a tmpfs of the given size mounted
// on a fresh temporary folder, unmounted when the object goes. Without the
// right to mount, Lock() falls back to taking the folder's write
// permission away (which only holds for users other than root).
class SmallDisk {
public:
    explicit SmallDisk(int kib) : m_kib(kib)
    {
        if (!m_dir.isValid()) {
            m_failure = QStringLiteral("no temporary folder");
            return;
        }
        if (::mount("tmpfs", path(), "tmpfs", MS_NOSUID | MS_NODEV, options().constData()) == 0)
            m_mounted = true;
        else
            m_failure = QStringLiteral("mount -t tmpfs failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(path(), MNT_DETACH);
        else
            ::chmod(path(), 0700);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool Mounted() const { return m_mounted; }
    // Why the disk could not be made (empty when it was).
    const QString &Failure() const { return m_failure; }
    QString Path() const { return m_dir.path(); }
    QString FilePath(const QString &name) const { return m_dir.filePath(name); }

    // More room: the disk grows to the given size.
    bool Grow(int kib)
    {
        m_kib = kib;
        return remount();
    }

    // No room left: the disk shrinks to the pages its files take (one page
    // at the least).
    bool Fill()
    {
        struct statvfs fs {};
        if (::statvfs(path(), &fs) != 0)
            return false;
        const unsigned long long used = (fs.f_blocks - fs.f_bfree) * fs.f_frsize;
        return Grow(int(std::max<unsigned long long>(used, Page) / 1024));
    }

    // Nothing may be written in the folder from now on; true when that
    // holds, checked by trying to create a file.
    bool Lock()
    {
        m_locked = true;
        if (m_mounted ? !remount() : (::geteuid() == 0 || ::chmod(path(), 0555) != 0))
            return false;
        QFile probe(FilePath(QStringLiteral("probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return false;
        }
        return true;
    }
    bool Unlock()
    {
        m_locked = false;
        return m_mounted ? remount() : ::chmod(path(), 0755) == 0;
    }

    // The files in the folder, by name.
    QStringList Files() const { return QDir(Path()).entryList(QDir::Files, QDir::Name); }

private:
    QByteArray options() const { return "size=" + QByteArray::number(m_kib) + "k,mode=0755"; }
    const char *path() const
    {
        m_pathBytes = QFile::encodeName(m_dir.path());
        return m_pathBytes.constData();
    }
    bool remount()
    {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (m_locked ? MS_RDONLY : 0);
        return ::mount("tmpfs", path(), "tmpfs", flags, options().constData()) == 0;
    }

    QTemporaryDir m_dir;
    mutable QByteArray m_pathBytes;
    int m_kib;
    bool m_mounted = false;
    bool m_locked = false;
    QString m_failure;
};

// Skips the test when the disk could not be mounted.
#define REQUIRE_DISK(disk)                                                                                             \
    do {                                                                                                               \
        if (!(disk).Mounted())                                                                                         \
            QSKIP(qPrintable("needs a small tmpfs of its own (root or the right to mount): " + (disk).Failure()));     \
    } while (false)

// A picture of n bytes, different for each tag; it holds no "_", so no
// marker can turn up in it.
QByteArray picture(int n, int tag)
{
    QByteArray bytes(n, Qt::Uninitialized);
    std::uint32_t x = 0x9E3779B9u * std::uint32_t(tag + 1);
    for (int i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        char c = char(x >> 24);
        bytes[i] = c == '_' ? 'x' : c;
    }
    return bytes;
}

// One block: raw bytes, or hex text as the camera sends it.
QByteArray block(const QByteArray &bytes, bool binary)
{
    return FramedBlock(bytes, binary ? sim::DataForm::Raw : sim::DataForm::Hex);
}

QByteArray recording(const QList<QByteArray> &pictures, bool binary)
{
    QByteArray all = "OK\r\n";
    for (const QByteArray &p : pictures)
        all += block(p, binary);
    return all;
}

bool writeFile(const QString &name, const QByteArray &content)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// What keeps a file from being written: a full disk (a small tmpfs of its
// own, or a file-size limit of the process standing in for one), a folder
// where nothing may be written, a folder that does not exist.
enum class Fault { DiskFull, SizeLimit, ReadOnly, MissingFolder };

// Who turns a block into a picture file: the window's conversion, the
// live scan, bravelko-convert. All three go the same way.
enum class Caller { Window, Live, Converter };

// What stands in the way of a block's picture.
enum class Obstacle {
    DiskFull,       // the picture does not fit
    LinkAtName,     // a symbolic link stands under the picture's name
    JournalLink,    // Bilder.tsv is a symbolic link to another file
    ForeignJournal, // Bilder.tsv is a file of someone else's
    // What the block holds must be told as it is:
    TwoPictures,   // two pictures one after the other
    TrailingNoise, // a picture, then noise and an end marker FF D9
    HexAfterNoise, // hex text after a noise byte (XON), taken as raw bytes
    // The picture folder on FAT (a USB stick): no nameless files, no hard
    // links, no renaming without replacing through its FUSE driver.
    OnFat,
    FatCaseFolded, // "kamera_<stamp>.jpg" there: one name with "Kamera_<stamp>.jpg"
    FatForbidden,  // a save name with a character FAT refuses
};

// Entries of a folder whose names only a picture being written has, left
// behind by one that was not finished.
QStringList leftovers(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral(".bravelko-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Caller)
Q_DECLARE_METATYPE(Obstacle)

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowConversion_data();
    void windowConversion();
    void liveScan_data();
    void liveScan();
    void converter_data();
    void converter();
    void converterOutputOnFullDisk();
    void sameOnAllCores_data();
    void sameOnAllCores();
    void oneWayForEveryCaller_data();
    void oneWayForEveryCaller();
    void fourConvertersOnFat();

    void journalDiskFull();
    void journalFailureStopsNoPicture_data();
    void journalFailureStopsNoPicture();

    void captureFileDiskFull_data();
    void captureFileDiskFull();
    void captureFileCannotBeCreated();
    void captureFileAtLargestSize();
    void captureFileHoldsBackWithinBound();

    void vanishingRecording_data();
    void vanishingRecording();
    void recordingShortenedWhileHeld_data();
    void recordingShortenedWhileHeld();
    void recordingGrowingWhileRead();

private:
    // Runs the conversion command with the dialog answering `chosen`.
    void runConversion(const std::optional<QString> &chosen);
    // One tick of the live timer, as the program runs it; then its picture's
    // decode waited for.
    void liveTick();
    // Everything that arrived on the line, waiting briefly for more.
    QByteArray lineOutput();
    // Sends `bytes` bytes of a picture (no byte of value 0) from the device
    // and lets the link's poll take them; returns them.
    QByteArray sendChunk(int bytes, int tag);

    std::unique_ptr<PtyLine> m_pty;
    // Recordings go to its folder, on the ordinary disk.
    WindowFixture m_windows{50000};
};

void TestFaults::initTestCase()
{
    QVERIFY(QFileInfo::exists(QStringLiteral(BRAVELKO_CONVERT_PATH)));
}

void TestFaults::init()
{
    QVERIFY(m_windows.Init());
    m_pty = std::make_unique<PtyLine>(3);
    QVERIFY(m_pty->IsOpen());
}

void TestFaults::cleanup()
{
    // Out of the test's folders before they go (a mounted one among them).
    m_windows.Cleanup();
    m_pty.reset();
}

void TestFaults::runConversion(const std::optional<QString> &chosen)
{
    Form1->OpenDialog1->SetChooser([chosen](const TOpenDialog &) { return chosen; });
    // The menu item, as the user starts it; an error ends it with its box.
    Form1->Aufnahmeffnen1->trigger();
}

void TestFaults::liveTick()
{
    m_windows.tick += 20;
    platform::TTimer::AdvanceFakeClock(20);
    QVERIFY(LiveDecodeDone());
}

QByteArray TestFaults::sendChunk(int bytes, int tag)
{
    const QByteArray chunk = picture(bytes, tag).replace('\0', '0');
    m_pty->Send(chunk);
    platform::TTimer::AdvanceFakeClock(20);
    return chunk;
}

QByteArray TestFaults::lineOutput()
{
    QByteArray got;
    for (QByteArray more; !(more = m_pty->Receive(4096, 50)).isEmpty();)
        got += more;
    return got;
}

// --- A picture that can't be written ---------------------------------------

void TestFaults::windowConversion_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("binary");
    QTest::newRow("disk full, binary") << Fault::DiskFull << true;
    QTest::newRow("disk full, text") << Fault::DiskFull << false;
    QTest::newRow("read-only folder, binary") << Fault::ReadOnly << true;
    QTest::newRow("read-only folder, text") << Fault::ReadOnly << false;
}

void TestFaults::windowConversion()
{
    QFETCH(Fault, fault);
    QFETCH(bool, binary);
    // Four pages: the first two pictures take one each, the journal that
    // lists them one, the third finds room for one of its three pages only;
    // the fourth is never reached.
    SmallDisk disk(fault == Fault::DiskFull ? 4 * Page / 1024 : 1024);
    if (fault == Fault::ReadOnly && !disk.Mounted() && !disk.Lock())
        QSKIP(
            "needs a folder where nothing may be written: a read-only tmpfs (root) or a folder without write "
            "permission (not root)");
    if (fault == Fault::DiskFull)
        REQUIRE_DISK(disk);
    const QList<QByteArray> pictures{picture(1000, 1), picture(1000, 2), picture(3 * Page - 2000, 3), picture(500, 4)};
    const QString source = m_windows.FilePath(QStringLiteral("aufnahme.txt"));
    QVERIFY(writeFile(source, recording(pictures, binary)));
    QVERIFY(QDir::setCurrent(disk.Path()));
    if (fault == Fault::ReadOnly)
        QVERIFY(disk.Lock());

    Form1->CheckBox8->setChecked(binary);
    runConversion(source);
    if (fault == Fault::DiskFull) {
        QCOMPARE(m_windows.messages, QStringList{"Stream-Write-Fehler.\n" + reasonLine(ENOSPC)});
        // The pictures before stay; nothing of the one that fell short is
        // left, and the scan ended there.
        QCOMPARE(PicturesIn(disk.Path()), (QList<QByteArray>{pictures[0], pictures[1]}));
    } else {
        QCOMPARE(m_windows.messages,
                 QStringList{QStringLiteral("Datei Kamera_%1.jpg kann nicht erstellt werden.\n").arg(m_windows.tick)
                             + reasonLine(disk.Mounted() ? EROFS : EACCES)});
        QCOMPARE(disk.Files(), QStringList());
    }
    const QList<QByteArray> before = PicturesIn(disk.Path());
    QCOMPARE(FileBytes(source), recording(pictures, binary));

    // Room again: the same recording gives every picture, the earlier ones stay.
    QVERIFY(fault == Fault::DiskFull ? disk.Grow(1024) : disk.Unlock());
    m_windows.tick += 1000;
    runConversion(source);
    QCOMPARE(m_windows.messages.size(), 1);
    QCOMPARE(PicturesIn(disk.Path()), before + pictures);
}

void TestFaults::liveScan_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("raw"); // "Fortlaufend": the live scan takes raw bytes
    QTest::newRow("disk full") << Fault::DiskFull << false;
    QTest::newRow("disk full, raw") << Fault::DiskFull << true;
    QTest::newRow("file-size limit") << Fault::SizeLimit << false;
    QTest::newRow("file-size limit, raw") << Fault::SizeLimit << true;
    QTest::newRow("read-only folder") << Fault::ReadOnly << false;
    QTest::newRow("folder missing") << Fault::MissingFolder << false;
}

void TestFaults::liveScan()
{
    QFETCH(Fault, fault);
    QFETCH(bool, raw);
    // A picture of two pages meets one page of room (a small disk, or a
    // file-size limit), a read-only folder, or a save name in a folder that
    // does not exist.
    FileSizeLimit limit;
    std::optional<SmallDisk> disk;
    if (fault == Fault::DiskFull || fault == Fault::ReadOnly) {
        disk.emplace(fault == Fault::DiskFull ? Page / 1024 : 1024);
        if (fault == Fault::ReadOnly && !disk->Mounted() && !disk->Lock())
            QSKIP(
                "needs a folder where nothing may be written: a read-only tmpfs (root) or a folder without write "
                "permission (not root)");
        if (fault == Fault::DiskFull)
            REQUIRE_DISK(*disk);
        // The pictures go to the current folder.
        QVERIFY(QDir::setCurrent(disk->Path()));
    }
    const QString folder = QDir::currentPath();
    const auto breakIt = [&] {
        switch (fault) {
        case Fault::DiskFull: return disk->Fill();
        case Fault::SizeLimit: return limit.Impose(Page);
        case Fault::ReadOnly: return disk->Lock();
        case Fault::MissingFolder: Form1->Edit2->setText(QStringLiteral("nichtda/Kamera")); return true;
        }
        return false;
    };
    const auto mendIt = [&] {
        Form1->Edit2->setText(QStringLiteral("Kamera"));
        return fault == Fault::DiskFull ? disk->Grow(1024) : fault == Fault::ReadOnly ? disk->Unlock() : limit.Lift();
    };
    // The system's reason on a line of its own.
    const auto reason = [&] {
        switch (fault) {
        case Fault::DiskFull: return ENOSPC;
        case Fault::SizeLimit: return EFBIG;
        case Fault::ReadOnly: return disk->Mounted() ? EROFS : EACCES;
        case Fault::MissingFolder: return ENOENT;
        }
        return 0;
    };
    const auto message = [&](std::uint32_t stamp) {
        const QString because = QStringLiteral("\n%1.").arg(QString::fromStdString(platform::SystemReason(reason())));
        switch (fault) {
        case Fault::ReadOnly:
            return QStringLiteral("Datei Kamera_%1.jpg kann nicht erstellt werden.").arg(stamp) + because;
        case Fault::MissingFolder:
            return QStringLiteral("Datei nichtda/Kamera_%1.jpg kann nicht erstellt werden.").arg(stamp) + because;
        default: return QStringLiteral("Stream-Write-Fehler.") + because;
        }
    };
    const auto files = [&] { return QDir(folder).entryList(QDir::Files, QDir::Name); };
    if (fault != Fault::DiskFull)
        QVERIFY(breakIt());

    // Raw bytes reach the scan only up to a byte of value 0.
    const QByteArray bytes = picture(Page + 1000, 7).replace('\0', '0');
    // In raw mode (an interlock forces "ohne Reconnect" on) everything up to
    // the end marker is taken, but the start marker and its two characters.
    const QByteArray received = raw ? "CAM_B\r\n" + bytes + "CAM_E" : block(bytes, false);
    if (raw)
        Form1->CheckBox7->setChecked(true);
    Form2->Memo1->SetText(received);
    const std::uint32_t first = m_windows.tick + 20;
    for (int i = 0; i < 10; ++i)
        liveTick();
    // Once over all the ticks, which meet the block again under new stamps;
    // the block stays, nothing half-written is left from any try.
    const QStringList once{message(first)};
    QCOMPARE(m_windows.messages, once);
    QCOMPARE(Form2->Memo1->Text(), received);
    QCOMPARE(files(), QStringList());
    QCOMPARE(Form1->Edit4->text(), QStringLiteral("2"));

    // Mended: the next tick writes the picture, empties the text and runs
    // the chain, which downloads picture 3 (and connects for it).
    QVERIFY(mendIt());
    const std::uint32_t mended = m_windows.tick + 20;
    liveTick();
    QCOMPARE(m_windows.messages, once);
    const QString name = QStringLiteral("Kamera_%1.jpg").arg(mended);
    QCOMPARE(FileBytes(QDir(folder).filePath(name)), bytes);
    QCOMPARE(Form2->Memo1->Text(), QByteArray());
    QCOMPARE(Form1->Edit4->text(), QStringLiteral("3"));
    QByteArray sent = lineOutput();
    if (raw) // the next picture is requested too
        QVERIFY2(sent.endsWith("\rBILD\r"), sent.constData());
    sent.truncate(sent.indexOf("CON") < 0 ? sent.size() : sent.indexOf("CON"));
    QCOMPARE(sent, QByteArray("BILDE\r3\r"));
    QVERIFY(Form2->CheckBox1->isChecked());
    // The picture, and the journal that lists it.
    const QStringList written{QStringLiteral("Bilder.tsv"), name, Form2->Capture().FileName()};
    QCOMPARE(files(), written);

    // The same fault again later is a new failure, reported again once:
    // met by the live scan alone, the link ended and the picture text set
    // by hand. (A tmpfs that has been written to can't be turned read-only
    // again here.)
    if (fault == Fault::ReadOnly)
        return;
    Form2->Button3->click();
    Form1->Timer1->SetEnabled(true);
    QVERIFY(breakIt());
    Form2->Memo1->SetText(received);
    const std::uint32_t again = m_windows.tick + 20;
    liveTick();
    liveTick();
    QCOMPARE(m_windows.messages, once + QStringList{message(again)});

    // The text emptied by hand ends that failure too: a fresh block that
    // fails is reported.
    Form2->Memo1->Clear();
    liveTick();
    Form2->Memo1->SetText(received);
    const std::uint32_t fresh = m_windows.tick + 20;
    liveTick();
    QCOMPARE(m_windows.messages.size(), 3);
    QCOMPARE(m_windows.messages.last(), message(fresh));
    QVERIFY(mendIt());
    QCOMPARE(files(), written);
}

void TestFaults::converter_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("binary");
    QTest::newRow("disk full, --binary") << Fault::DiskFull << true;
    QTest::newRow("disk full, --hex") << Fault::DiskFull << false;
    QTest::newRow("read-only folder") << Fault::ReadOnly << true;
}

void TestFaults::converter()
{
    QFETCH(Fault, fault);
    QFETCH(bool, binary);
    // Three pages for the pictures, one for the journal that lists them.
    SmallDisk disk(fault == Fault::DiskFull ? 4 * Page / 1024 : 1024);
    if (fault == Fault::ReadOnly && !disk.Lock())
        QSKIP(
            "needs a folder where nothing may be written: a read-only tmpfs (root) or a folder without write "
            "permission (not root)");
    if (fault == Fault::DiskFull)
        REQUIRE_DISK(disk);
    // a: two pictures of a page each; b: one of three pages, which falls
    // short, and one more; c: a small one, met when the disk is full.
    const QList<QByteArray> a{picture(1000, 1), picture(1000, 2)};
    const QList<QByteArray> b{picture(3 * Page - 2000, 3), picture(500, 4)};
    const QList<QByteArray> c{picture(500, 5)};
    QVERIFY(writeFile(m_windows.FilePath("a.txt"), recording(a, binary)));
    QVERIFY(writeFile(m_windows.FilePath("b.txt"), recording(b, binary)));
    QVERIFY(writeFile(m_windows.FilePath("c.txt"), recording(c, binary)));
    const QStringList arguments{binary ? "--binary" : "--hex", "--dir", disk.Path(), "a.txt", "b.txt", "c.txt"};

    const Run r = convert(arguments);
    QCOMPARE(r.exitCode, 1);
    const QString err = QString::fromUtf8(r.err);
    const QString dir = QRegularExpression::escape(disk.Path());
    if (fault == Fault::DiskFull) {
        // Every file is gone through; on the full disk b's first picture
        // falls short and leaves nothing, so the room it took is free
        // again for c's.
        const QString full = QStringLiteral(
            ": Bild aus dem Block bei Byte 4 kann nicht geschrieben werden: "
            "kein Platz mehr auf dem Datenträger\n");
        QCOMPARE(err, "bravelko-convert: b.txt" + full);
        QVERIFY2(r.out.endsWith("\n3 Dateien aus 3 Aufnahmen geschrieben: 3 kein JPEG\n"), r.out.constData());
        QCOMPARE(PicturesIn(disk.Path()), (QList<QByteArray>{a[0], a[1], c[0]}));
    } else {
        for (const char *file : {"a", "b", "c"}) {
            const QRegularExpression line(
                QStringLiteral("^bravelko-convert: %1.txt: Datei %2/Kamera_\\d+\\.jpg kann nicht erstellt werden: .+$")
                    .arg(QLatin1String(file), dir),
                QRegularExpression::MultilineOption);
            QVERIFY2(line.match(err).hasMatch(), qPrintable(err));
        }
        QCOMPARE(err.count('\n'), 3);
        QVERIFY2(r.out == "0 Dateien aus 3 Aufnahmen geschrieben\n", r.out.constData());
        QCOMPARE(disk.Files(), QStringList());
    }
    const QList<QByteArray> before = PicturesIn(disk.Path());

    // With room, the same call converts everything; nothing is replaced.
    QVERIFY(fault == Fault::DiskFull ? disk.Grow(1024) : disk.Unlock());
    const Run again = convert(arguments);
    QCOMPARE(again.exitCode, 3); // all written; the test pictures are no JPEGs
    QVERIFY2(again.err.isEmpty(), again.err.constData());
    QVERIFY2(again.out.endsWith("\n5 Dateien aus 3 Aufnahmen geschrieben: 5 kein JPEG\n"), again.out.constData());
    const QList<QByteArray> after = PicturesIn(disk.Path());
    QCOMPARE(after.mid(before.size()), a + b + c);
    QCOMPARE(after.first(before.size()), before);
}

// A recording of every kind of block, in binary form: whole pictures of
// several sizes (so their verdicts take different times), cut ones, ones
// with more after their end, hex text, raw noise, an empty block and
// blocks cut short by a new start marker.
QByteArray mixedRecording()
{
    QByteArray all = "OK\r\n";
    for (int k = 0; k < 40; ++k) {
        fixtures::JpegOptions o;
        o.width = 16 + (k * 37) % 400;
        o.height = 16 + (k * 23) % 300;
        o.top = QColor::fromHsv((k * 29) % 360, 200, 200);
        o.progressive = k % 5 == 1;
        const QByteArray jpeg = fixtures::EncodeJpeg(o);
        switch (k % 8) {
        case 0:
        case 1:
        case 2: all += block(jpeg, true); break;
        case 3: all += block(jpeg.left(jpeg.size() * 2 / 3), true); break;
        case 4: all += block(jpeg + picture(700, k), true); break;
        case 5: all += block(HexPayload(jpeg), true); break;
        case 6: all += block(k % 16 == 6 ? QByteArray() : picture(3000 + 100 * k, k), true); break;
        case 7: all += "CAM_B\r\n" + picture(200, k); break; // cut short by the next start marker
        }
    }
    return all;
}

// What a run of the converter leaves: its exit status, what it said, the
// pictures in the order of their stamps with their bytes, and the journal;
// every picture's stamp and the journal's times masked.
QByteArray runWhole(const Run &r, const QString &dir)
{
    static const QRegularExpression stamp(QStringLiteral("Kamera_\\d+\\.jpg"));
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[^\\t]+\\t"),
                                         QRegularExpression::MultilineOption);
    auto masked = [](const QByteArray &text) {
        return QString::fromUtf8(text).replace(stamp, QStringLiteral("Kamera_#.jpg")).replace(time, "#\t").toUtf8();
    };
    QByteArray all = "status " + QByteArray::number(r.exitCode) + "\nout:\n" + masked(r.out) + "err:\n" + masked(r.err);
    QStringList names;
    const QList<QByteArray> pictures = PicturesIn(dir, &names);
    for (qsizetype k = 0; k < pictures.size(); ++k)
        all += "picture " + masked(names[k].toUtf8()) + " " + pictures[k].toHex() + "\n";
    all += "journal:\n" + masked(FileBytes(dir + "/Bilder.tsv"));
    return all;
}

void TestFaults::sameOnAllCores_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("room"); // the disk's pages; 0: plenty
    const int full = 5;            // room for three pictures and the journal only
    QTest::addColumn<QStringList>("files");
    const QStringList mixed{"mixed.bin"};
    const QStringList smallDisk{"small.bin", "last.bin"};
    QTest::newRow("mixed verdicts") << QStringList{"--binary"} << 0 << mixed;
    QTest::newRow("mixed verdicts, --json") << QStringList{"--json"} << 0 << mixed;
    QTest::newRow("mixed verdicts, --auto, -v") << QStringList{"--auto", "-v"} << 0 << mixed;
    QTest::newRow("mixed verdicts, --hex") << QStringList{"--hex"} << 0 << mixed;
    QTest::newRow("mixed verdicts, --list --json") << QStringList{"--list", "--json"} << 0 << mixed;
    QTest::newRow("mixed verdicts, twice, --skip-existing")
        << QStringList{"--skip-existing"} << 0 << QStringList{"mixed.bin", "mixed.bin"};
    QTest::newRow("full disk after the third picture") << QStringList{} << full << smallDisk;
    QTest::newRow("full disk after the third picture, --json") << QStringList{"--json"} << full << smallDisk;
    // Many more pictures than fit, judged and written ahead of their turn:
    // which of them got the room is what one thread would have given.
    QTest::newRow("full disk, many pictures in flight")
        << QStringList{"-v"} << full << QStringList{"many.bin", "last.bin"};
    QTest::newRow("full disk, many pictures in flight, --hex")
        << QStringList{"--hex"} << full << QStringList{"manyhex.txt"};
    // A picture too large to be held in memory is written as it comes, once
    // the pictures before it have their files: the small ones behind eight
    // slow ones still wait for a worker when it comes. The room is theirs
    // and one page short of the large one's, with the journal's page.
    QTest::newRow("full disk at a large picture after small ones")
        << QStringList{} << -1 << QStringList{"large.bin", "last.bin"};
    QTest::newRow("read error") << QStringList{"--json"} << 0
                                << QStringList{"mixed.bin", "/proc/self/mem", "mixed.bin"};
    QTest::newRow("read error, hex") << QStringList{"--hex"} << 0 << QStringList{"/proc/self/mem", "mixed.bin"};
}

void TestFaults::sameOnAllCores()
{
    // The same recordings judged on one thread and on eight: the same
    // output, pictures, journal and exit status.
    QFETCH(QStringList, options);
    QFETCH(int, room);
    QFETCH(QStringList, files);
    QVERIFY(writeFile(m_windows.FilePath("mixed.bin"), mixedRecording()));
    // Three pictures of a page each, one of three pages that falls short,
    // one more in flight after it; then a recording met with room again.
    QVERIFY(writeFile(m_windows.FilePath("small.bin"), recording({picture(1000, 1), picture(1000, 2), picture(1000, 3),
                                                                  picture(3 * Page - 2000, 4), picture(500, 5)},
                                                                 true)));
    QVERIFY(writeFile(m_windows.FilePath("last.bin"), recording({picture(500, 6)}, true)));
    QList<QByteArray> many;
    for (int k = 0; k < 40; ++k)
        many.append(picture(k % 3 == 0 ? Page + 100 : Page - 300, 10 + k));
    QVERIFY(writeFile(m_windows.FilePath("many.bin"), recording(many, true)));
    QVERIFY(writeFile(m_windows.FilePath("manyhex.txt"), recording(many, false)));
    fixtures::ManyScanOptions slow;
    slow.refinements = 600;
    QList<QByteArray> large(8, fixtures::ManyScanJpeg(slow));
    large.append(many.mid(1, 4));
    large.append(picture(1536 * 1024, 99));
    int largeRoom = 0;
    for (const QByteArray &p : large)
        largeRoom += int((p.size() + Page - 1) / Page);
    large.append(many.mid(6, 2));
    QVERIFY(writeFile(m_windows.FilePath("large.bin"), recording(large, true)));
    if (room < 0)
        room = largeRoom;

    QByteArray results[2];
    for (int k = 0; k < 2; ++k) {
        const QString jobs = k == 0 ? "-j1" : "--jobs=8";
        SmallDisk disk(room ? room * Page / 1024 : 8192);
        REQUIRE_DISK(disk);
        const Run r = convert(options + QStringList{jobs, "--dir", disk.Path()} + files);
        results[k] = runWhole(r, disk.Path()).replace(disk.Path().toUtf8(), "DIR");
    }
    QVERIFY2(results[0].contains(room ? "kein Platz mehr" : "picture"), results[0].constData());
    QCOMPARE(results[1], results[0]);
}

void TestFaults::converterOutputOnFullDisk()
{
    // The list of pictures goes to a device that is always full.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("needs /dev/full");
    QVERIFY(writeFile("a.bin", recording({picture(100, 1)}, true)));
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(BRAVELKO_CONVERT_PATH), {"a.bin"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(p.readAllStandardError(),
             QByteArray("bravelko-convert: Standardausgabe kann nicht geschrieben werden: kein Platz mehr auf dem "
                        "Datenträger; die Bilder werden weiter geschrieben\n"));
    // The pictures themselves are written all the same.
    QCOMPARE(PicturesIn(m_windows.Path()), QList<QByteArray>{picture(100, 1)});
}

// --- The capture file -------------------------------------------------------

// --- A journal that can't be written ---------------------------------------

void TestFaults::oneWayForEveryCaller_data()
{
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<Obstacle>("obstacle");
    const std::pair<const char *, Caller> callers[] = {
        {"window", Caller::Window}, {"live", Caller::Live}, {"bravelko-convert", Caller::Converter}};
    const std::pair<const char *, Obstacle> obstacles[] = {{"disk full", Obstacle::DiskFull},
                                                           {"link at the name", Obstacle::LinkAtName},
                                                           {"journal is a link", Obstacle::JournalLink},
                                                           {"foreign journal", Obstacle::ForeignJournal},
                                                           {"two pictures", Obstacle::TwoPictures},
                                                           {"noise after the picture", Obstacle::TrailingNoise},
                                                           {"hex after a noise byte", Obstacle::HexAfterNoise},
                                                           {"FAT", Obstacle::OnFat},
                                                           {"FAT, name in other case", Obstacle::FatCaseFolded},
                                                           {"FAT, forbidden character", Obstacle::FatForbidden}};
    for (const auto &[obstacleName, obstacle] : obstacles)
        for (const auto &[callerName, caller] : callers) {
            // The converter's stamps follow the boot clock, too many to
            // plant names for on FAT; it names pictures as the others do.
            if (obstacle == Obstacle::FatCaseFolded && caller == Caller::Converter)
                continue;
            QTest::addRow("%s, %s", obstacleName, callerName) << caller << obstacle;
        }
}

void TestFaults::oneWayForEveryCaller()
{
    QFETCH(Caller, caller);
    QFETCH(Obstacle, obstacle);
    // The pictures go to a small disk of their own where the obstacle needs
    // one, else to a fresh folder.
    std::optional<SmallDisk> disk;
    std::optional<FatDisk> fat;
    QTemporaryDir plain;
    QString dir = plain.path();
    if (obstacle == Obstacle::DiskFull) {
        disk.emplace(2 * Page / 1024);
        REQUIRE_DISK(*disk);
        dir = disk->Path();
    }
    const bool onFat = obstacle == Obstacle::OnFat || obstacle == Obstacle::FatCaseFolded
                       || obstacle == Obstacle::FatForbidden;
    if (onFat) {
        fat.emplace();
        REQUIRE_FAT(*fat);
        dir = fat->Path();
    }
    const std::uint32_t firstTick = m_windows.tick;
    const QString saveName = obstacle == Obstacle::FatForbidden ? QStringLiteral("Ka:mera") : QStringLiteral("Kamera");
    const QByteArray victimBytes = "fremde Datei\n";
    const QString victim = m_windows.FilePath(QStringLiteral("opfer.txt"));
    QVERIFY(writeFile(victim, victimBytes));
    const QString journal = dir + QStringLiteral("/Bilder.tsv");
    QStringList links;
    switch (obstacle) {
    case Obstacle::DiskFull: break;
    case Obstacle::LinkAtName: {
        // Every name the picture could get now: the window's fake clock,
        // the converter's boot clock for the next ten seconds.
        std::uint32_t from = m_windows.tick, count = 200;
        if (caller == Caller::Converter) {
            timespec ts{};
            clock_gettime(CLOCK_BOOTTIME, &ts);
            from = std::uint32_t(std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1000000);
            count = 10000;
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            const QString name = QStringLiteral("Kamera_%1.jpg").arg(from + k);
            QVERIFY(QFile::link(victim, dir + '/' + name));
            links << name;
        }
        break;
    }
    case Obstacle::JournalLink: QVERIFY(QFile::link(victim, journal)); break;
    case Obstacle::ForeignJournal: QVERIFY(writeFile(journal, victimBytes)); break;
    case Obstacle::FatCaseFolded:
        // The names the next pictures would get, in small letters.
        for (std::uint32_t k = 0; k < 50; ++k)
            QVERIFY(writeFile(dir + QStringLiteral("/kamera_%1.jpg").arg(firstTick + k), victimBytes));
        break;
    default: break; // nothing in the way but the block itself
    }

    // One block of three pages (more than the small disk takes), of a few
    // bytes, or of the pictures the verdict is about.
    const QByteArray jpeg = fixtures::EncodeJpeg();
    QByteArray payload = picture(obstacle == Obstacle::DiskFull ? 3 * Page : 300, 9).replace('\0', '0');
    QString verdict; // the journal's word for the block
    switch (obstacle) {
    case Obstacle::TwoPictures:
        payload = jpeg + fixtures::EncodeJpeg({.top = Qt::green});
        verdict = QStringLiteral("Bild mit Rest");
        break;
    case Obstacle::TrailingNoise:
        payload = jpeg + picture(700, 3).replace('\0', '0') + "\xFF\xD9";
        verdict = QStringLiteral("Bild mit Rest");
        break;
    case Obstacle::HexAfterNoise:
        payload = "\x11" + block(jpeg, false).mid(7).chopped(7); // the pairs alone, after XON
        // The live scan decodes the pairs; raw, the block is hex text.
        verdict = caller == Caller::Live ? QStringLiteral("Bild") : QStringLiteral("Hex-Text");
        break;
    default: break;
    }
    const QString source = m_windows.FilePath(QStringLiteral("aufnahme.bin"));
    QVERIFY(writeFile(source, recording({payload}, true)));
    Run r;
    switch (caller) {
    case Caller::Window:
        QVERIFY(QDir::setCurrent(dir));
        Form1->Edit2->setText(saveName);
        Form1->CheckBox8->setChecked(true);
        runConversion(source);
        QCoreApplication::processEvents(); // a box comes after the command
        break;
    case Caller::Live:
        QVERIFY(QDir::setCurrent(dir));
        Form1->Edit2->setText(saveName);
        Form1->CheckBox9->setChecked(false);
        Form2->Memo1->SetText(obstacle == Obstacle::HexAfterNoise ? "CAM_B\r\n" + payload + "CAM_E"
                                                                  : block(payload, false));
        liveTick();
        QCoreApplication::processEvents(); // a box comes after the tick
        break;
    case Caller::Converter: r = convert({"--binary", "--name", saveName, "--dir", dir, source}); break;
    }
    const QString said = caller == Caller::Converter ? QString::fromUtf8(r.err) : m_windows.messages.join('\n');
    if (obstacle == Obstacle::FatForbidden) {
        // Nothing written, and the reason names the character.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QStringLiteral("Ka")),
                 QStringList());
        QCOMPARE(leftovers(dir), QStringList());
        QVERIFY2(said.contains(QStringLiteral("Ka:mera_")) && said.contains(QStringLiteral("„:“"))
                     && said.contains(QStringLiteral("FAT")),
                 qPrintable(said));
        if (caller == Caller::Converter)
            QCOMPARE(r.exitCode, 1);
        return;
    }

    // Nothing is ever left of a picture that was not finished.
    QCOMPARE(leftovers(dir), QStringList());
    // The pictures: the regular files among the names.
    QStringList names;
    QList<QByteArray> pictures;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("Kamera_*.jpg")}, QDir::Files, QDir::Name)) {
        if (QFileInfo(dir + '/' + name).isSymLink() || !name.startsWith(QLatin1Char('K')))
            continue;
        names << name;
        pictures << FileBytes(dir + '/' + name);
    }
    if (obstacle == Obstacle::DiskFull) {
        QCOMPARE(pictures, QList<QByteArray>());
        QVERIFY2(said.contains(caller == Caller::Converter ? QStringLiteral("kein Platz mehr auf dem Datenträger")
                                                           : QStringLiteral("Stream-Write-Fehler.")),
                 qPrintable(said));
        if (caller == Caller::Converter) {
            QCOMPARE(r.exitCode, 1);
            // The block it counts has its line too.
            const Run json = convert({"--json", "--binary", "--dir", dir, source});
            QVERIFY2(json.out.contains(R"("verdict":"unwritten","written":false,"error":)"), json.out.constData());
            QVERIFY2(json.out.contains(R"("type":"summary","recordings":1,"blocks":1,)"), json.out.constData());
            QCOMPARE(leftovers(dir), QStringList());
        }
        return;
    }
    // The picture is written whole, under a name of its own.
    QCOMPARE(pictures,
             QList<QByteArray>{caller == Caller::Live && obstacle == Obstacle::HexAfterNoise ? jpeg : payload});
    QVERIFY(!links.contains(names.first()));
    QVERIFY(!QFileInfo(dir + '/' + names.first()).isSymLink());
    // The other file is never written to, the links stay what they were.
    QCOMPARE(FileBytes(victim), victimBytes);
    for (const QString &link : std::as_const(links))
        QCOMPARE(QFileInfo(dir + '/' + link).symLinkTarget(), victim);
    switch (obstacle) {
    case Obstacle::FatCaseFolded:
        // The small-letter files are left as they were, the picture passed
        // them by.
        for (std::uint32_t k = 0; k < 50; ++k)
            QCOMPARE(FileBytes(dir + QStringLiteral("/kamera_%1.jpg").arg(firstTick + k)), victimBytes);
        QCOMPARE(names, QStringList{QStringLiteral("Kamera_%1.jpg").arg(firstTick + 50)});
        Q_FALLTHROUGH();
    case Obstacle::OnFat:
    case Obstacle::LinkAtName:
        QCOMPARE(said, QString());
        QVERIFY(FileBytes(journal).contains('\t' + names.first().toUtf8() + '\t'));
        break;
    case Obstacle::JournalLink:
    case Obstacle::ForeignJournal:
        QVERIFY2(said.contains(QStringLiteral("Bildjournal %1 wird nicht geschrieben").arg(journal)), qPrintable(said));
        QVERIFY2(said.count(journal) == 1, qPrintable(said)); // told once
        if (obstacle == Obstacle::JournalLink)
            QCOMPARE(QFileInfo(journal).symLinkTarget(), victim);
        else
            QCOMPARE(FileBytes(journal), victimBytes);
        break;
    case Obstacle::TwoPictures:
    case Obstacle::TrailingNoise:
    case Obstacle::HexAfterNoise: {
        QCOMPARE(said, QString());
        const QList<QByteArray> lines = FileBytes(journal).split('\n');
        QCOMPARE(lines.size(), 3); // the header, the picture's line, the end
        QCOMPARE(QString::fromUtf8(lines[1].split('\t').value(3)), verdict);
        break;
    }
    case Obstacle::DiskFull:
    case Obstacle::FatForbidden: break;
    }
    if (caller == Caller::Converter) {
        const bool journalRefused = obstacle == Obstacle::JournalLink || obstacle == Obstacle::ForeignJournal;
        QCOMPARE(r.exitCode, journalRefused ? 1 : 3);
    }
}

void TestFaults::fourConvertersOnFat()
{
    // Four converters at once into one folder on FAT, where each name is
    // reserved before the picture moves onto it: every picture whole,
    // under a name of its own.
    FatDisk fat;
    REQUIRE_FAT(fat);
    const QString dir = fat.Path();
    constexpr int writers = 4, each = 12;
    std::set<QByteArray> expected;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int w = 0; w < writers; ++w) {
        QList<QByteArray> pictures;
        for (int k = 0; k < each; ++k) {
            pictures << picture(1000 + 37 * k, w * each + k);
            expected.insert(pictures.last());
        }
        const QString source = m_windows.FilePath(QStringLiteral("aufnahme%1.bin").arg(w));
        QVERIFY(writeFile(source, recording(pictures, true)));
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(BRAVELKO_CONVERT_PATH), {"--binary", "--dir", dir, source});
    }
    for (const auto &run : runs) {
        QVERIFY(run->waitForFinished(120000));
        // 3: blocks that are no JPEG. fusefat loses appends to one file
        // that several processes write at the same moment, and at times
        // refuses them (EPERM) — a fault of the driver, not of O_APPEND,
        // which the kernel's own FAT keeps. So the journal may be found
        // unfinished or refused: that is told of, with status 1 for a
        // refusal, and the pictures go on. Nothing else may be said.
        const QByteArray err = run->readAllStandardError();
        for (const QByteArray &line : err.split('\n'))
            QVERIFY2(line.isEmpty() || line.contains("Bildjournal"), err.constData());
        QVERIFY2(run->exitCode() == (err.contains("kann nicht geschrieben werden") ? 1 : 3), err.constData());
    }
    std::set<QByteArray> written;
    const QStringList names = QDir(dir).entryList({QStringLiteral("Kamera_*.jpg")}, QDir::Files);
    for (const QString &name : names)
        written.insert(FileBytes(dir + '/' + name));
    QCOMPARE(names.size(), writers * each);
    QVERIFY(written == expected);
    QCOMPARE(leftovers(dir), QStringList());
}

void TestFaults::journalDiskFull()
{
    // Two pages: one is taken by another file, the journal gets the other.
    SmallDisk disk(2 * Page / 1024);
    REQUIRE_DISK(disk);
    QVERIFY(writeFile(disk.FilePath(QStringLiteral("anderes")), QByteArray(Page, 'x')));
    decode::Journal journal(disk.Path().toStdString());
    decode::JournalEntry entry;
    entry.source = std::string(150, 's');
    int written = 0;
    std::optional<std::string> failure;
    for (int i = 0; i < 100 && !failure; ++i) {
        entry.fileName = "Kamera_" + std::to_string(i) + ".jpg";
        failure = journal.Append(entry);
        written += failure ? 0 : 1;
    }
    // The page is full within the line that failed: the part of it that
    // went in is taken back, every line stays whole.
    QVERIFY(failure);
    QCOMPARE(QString::fromStdString(*failure),
             QStringLiteral("Bildjournal %1/Bilder.tsv kann nicht geschrieben werden: kein Platz mehr auf dem "
                            "Datenträger; die Bilder werden weiter geschrieben")
                 .arg(disk.Path()));
    QVERIFY(written > 5);
    const QString path = disk.FilePath(QStringLiteral("Bilder.tsv"));
    auto lines = [&] { return QString::fromUtf8(FileBytes(path)).split('\n', Qt::SkipEmptyParts); };
    QVERIFY(FileBytes(path).endsWith('\n'));
    QCOMPARE(lines().size(), 1 + written);
    QVERIFY(lines().last().contains(QStringLiteral("\tKamera_%1.jpg\t").arg(written - 1)));
    // Still full: not told again.
    QVERIFY(!journal.Append(entry));
    QCOMPARE(lines().size(), 1 + written);

    // Room again: the next line goes in, whole.
    QVERIFY(disk.Grow(16 * Page / 1024));
    entry.fileName = "Kamera_neu.jpg";
    QVERIFY(!journal.Append(entry));
    QCOMPARE(lines().size(), 2 + written);
    QVERIFY(lines().last().contains(QStringLiteral("\tKamera_neu.jpg\t")));
}

void TestFaults::journalFailureStopsNoPicture_data()
{
    QTest::addColumn<bool>("window"); // the live scan, or bravelko-convert
    QTest::newRow("window") << true;
    QTest::newRow("bravelko-convert") << false;
}

void TestFaults::journalFailureStopsNoPicture()
{
    // A full disk that still takes empty pictures (they need no page) but
    // not the journal's first line.
    QFETCH(bool, window);
    SmallDisk disk(Page / 1024);
    REQUIRE_DISK(disk);
    QVERIFY(writeFile(disk.FilePath(QStringLiteral("anderes")), QByteArray(Page, 'x')));
    const QString told = QStringLiteral(
        "Bildjournal %1 kann nicht geschrieben werden: kein Platz mehr auf dem "
        "Datenträger; die Bilder werden weiter geschrieben");
    const QByteArray empty = "CAM_B\r\nCAM_E\r\n";

    if (window) {
        QVERIFY(QDir::setCurrent(disk.Path()));
        Form1->CheckBox9->setChecked(false);
        for (int i = 0; i < 3; ++i) {
            Form2->Memo1->SetText(empty);
            liveTick();
            QCoreApplication::processEvents(); // the box comes after the tick
        }
        QCOMPARE(m_windows.messages, QStringList{told.arg(disk.FilePath(QStringLiteral("Bilder.tsv"))) + '.'});
        QCOMPARE(PicturesIn(disk.Path()), (QList<QByteArray>{{}, {}, {}}));
    } else {
        QVERIFY(writeFile(m_windows.FilePath("leer.txt"), empty + empty + empty));
        const Run r = convert({"--dir", disk.Path(), "leer.txt"});
        // The pictures are written all the same; a journal that misses them
        // is a failure of the run.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(QString::fromUtf8(r.err),
                 "bravelko-convert: " + told.arg(disk.Path() + QStringLiteral("/Bilder.tsv")) + '\n');
        QVERIFY2(r.out.endsWith("3 Dateien aus 1 Aufnahme geschrieben: 3 kein JPEG\n"), r.out.constData());
        QCOMPARE(PicturesIn(disk.Path()), (QList<QByteArray>{{}, {}, {}}));
    }
    QVERIFY(!QFileInfo::exists(disk.FilePath(QStringLiteral("Bilder.tsv"))));
}

void TestFaults::captureFileDiskFull_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("disconnectFirst");
    QTest::newRow("file-size limit, room while connected") << Fault::SizeLimit << false;
    QTest::newRow("file-size limit, disconnected while full") << Fault::SizeLimit << true;
    QTest::newRow("small disk, room while connected") << Fault::DiskFull << false;
    QTest::newRow("small disk, disconnected while full") << Fault::DiskFull << true;
}

void TestFaults::captureFileDiskFull()
{
    QFETCH(Fault, fault);
    QFETCH(bool, disconnectFirst);
    // The capture file finds room for `size` bytes: a file-size limit, or a
    // tmpfs of just the pages it needs. Room again is the limit lifted or a
    // larger disk.
    FileSizeLimit limit;
    std::optional<SmallDisk> disk;
    if (fault == Fault::DiskFull) {
        disk.emplace(Page / 1024);
        REQUIRE_DISK(*disk);
        QVERIFY(QDir::setCurrent(disk->Path()));
    }
    const auto fill = [&](qint64 size) { return disk ? disk->Grow(int(size / 1024)) : limit.Impose(rlim_t(size)); };
    const auto mend = [&] { return disk ? disk->Grow(1024) : limit.Lift(); };
    ConnectLink();
    const QString capture = QDir::current().filePath(Form2->Capture().FileName());
    QVERIFY(fill(Page));

    // Whole chunks of the poll (28 bytes), no byte of value 0, so the
    // received-data area gets every byte too.
    QByteArray all;
    const auto poll = [&](int bytes) { all += sendChunk(bytes, int(all.size())); };
    poll(100 * 28); // fits the room
    QVERIFY(m_windows.messages.isEmpty());
    QCOMPARE(FileBytes(capture), all);

    poll(100 * 28); // overflows it
    QCOMPARE(m_windows.messages,
             QStringList{"Stream-Write-Fehler.\n" + reasonLine(fault == Fault::DiskFull ? ENOSPC : EFBIG)});
    QCOMPARE(FileBytes(capture), all.left(Page));
    for (int i = 0; i < 3; ++i)
        poll(28);
    QCOMPARE(m_windows.messages.size(), 1); // once, not per poll
    QCOMPARE(Form2->Memo1->Text(), all);
    QCOMPARE(FileBytes(capture), all.left(Page));

    if (disconnectFirst) {
        // The connection ends (as after each scheduled picture) while the
        // disk is full: the bytes held back wait for room, retried once a
        // second, without another message.
        Form2->Button3->click();
        platform::TTimer::AdvanceFakeClock(3000);
        QCOMPARE(FileBytes(capture), all.left(Page));
        QVERIFY(mend());
        platform::TTimer::AdvanceFakeClock(1000);
        QCOMPARE(FileBytes(capture), all);
        QVERIFY(Form2->Capture().UnfinishedCount() == 0);
        QVERIFY(!Form2->CaptureRetrying());
        QCOMPARE(Form2->Memo1->Text(), all);
        QCOMPARE(m_windows.messages.size(), 1);
        return;
    }

    // Room again: the next poll writes what was held back, then its chunk.
    QVERIFY(mend());
    poll(28);
    QCOMPARE(FileBytes(capture), all);
    QCOMPARE(m_windows.messages.size(), 1);

    // A new shortage after the mend is a new report, again only once: the
    // file finds room up to the end of the page it has begun.
    const qint64 room = (all.size() + Page - 1) / Page * Page;
    QVERIFY(fill(room));
    poll(int((room - all.size()) / 28 + 10) * 28);
    poll(28);
    QCOMPARE(m_windows.messages.size(), 2);
    QCOMPARE(FileBytes(capture), all.left(room));
    QVERIFY(mend());
    platform::TTimer::AdvanceFakeClock(20);
    QCOMPARE(FileBytes(capture), all);
    Form2->Button3->click();
    QCOMPARE(FileBytes(capture), all);
    QCOMPARE(Form2->Memo1->Text(), all);
    QCOMPARE(m_windows.messages.size(), 2);
}

void TestFaults::captureFileAtLargestSize()
{
    // A capture file that reaches the largest size its file system allows
    // (4 GiB on FAT; here 1000 bytes) is completed, and the capture goes on
    // in a new file named as at a connect: told once, no byte lost, the
    // places of later bytes in the new file.
    constexpr qint64 largest = 1000;
    CaptureFile::SetLargestSizeForTests(largest);
    struct Restore {
        ~Restore() { CaptureFile::SetLargestSizeForTests(0); }
    } restore;
    ConnectLink();
    const QString first = Form2->Capture().FileName();
    QByteArray all;
    const auto poll = [&](int bytes) { all += sendChunk(bytes, int(all.size())); };
    poll(50 * 28);
    const QString second = Form2->Capture().FileName();
    QVERIFY(second != first);
    QTRY_COMPARE(m_windows.messages.size(), 1); // a box after the poll
    QCOMPARE(m_windows.messages,
             QStringList{QStringLiteral("Mitschnitt %1 hat die größte Dateigröße, die das Dateisystem "
                                        "erlaubt (Datei zu groß); die Aufnahme geht in %2 weiter.")
                             .arg(first, second)});
    QCOMPARE(FileBytes(first), all.left(largest));
    QCOMPARE(FileBytes(second), all.mid(largest));
    poll(10 * 28);
    QCoreApplication::processEvents();
    QCOMPARE(m_windows.messages.size(), 1);
    QCOMPARE(FileBytes(second), all.mid(largest));
    // Bytes in the new file are found there; those of the full one are not
    // the new file's.
    using Place = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    QCOMPARE(Form2->CapturePlace(largest + 100, largest + 200), (Place{{100, 200}}));
    QCOMPARE(Form2->CapturePlace(largest - 10, largest + 10), Place());
    Form2->Button3->click();
    QCOMPARE(FileBytes(first) + FileBytes(second), all);
}

void TestFaults::captureFileHoldsBackWithinBound()
{
    // The disk stays full: of the bytes waiting for room at most the bound
    // is kept (here 1000 bytes), what comes beyond is dropped from the
    // capture file and told once with its place; the received text has
    // every byte. With room again, the file has all but the gap, told with
    // its size, and the places of later bytes are found past it.
    constexpr qint64 bound = 1000;
    CaptureFile::SetHeldBackBoundForTests(bound);
    struct Restore {
        ~Restore() { CaptureFile::SetHeldBackBoundForTests(0); }
    } restore;
    FileSizeLimit limit;
    Form2->Button1->click();
    QVERIFY(Form2->CheckBox1->isChecked());
    const QString capture = QDir::current().filePath(Form2->Capture().FileName());
    const QString name = QFileInfo(capture).fileName();
    QVERIFY(limit.Impose(rlim_t(Page)));
    QByteArray all;
    const auto poll = [&](int bytes) { all += sendChunk(bytes, int(all.size())); };
    const auto number = [](const QString &text, const QString &pattern) {
        const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
        return m.hasMatch() ? QLocale(QLocale::German).toLongLong(m.captured(1)) : qint64(-1);
    };

    poll(300 * 28);
    QTRY_VERIFY(m_windows.messages.join('\n').contains(QStringLiteral("fehlen im Mitschnitt")));
    // One box: the write failure and the bytes dropped from here on.
    QCOMPARE(m_windows.messages.size(), 1);
    const QString told = m_windows.messages[0];
    QVERIFY2(told.contains("Stream-Write-Fehler.\n" + reasonLine(EFBIG)), qPrintable(told));
    const QString dropping = QStringLiteral(
                                 "Mitschnitt %1: Datei zu groß; 1.000 Bytes warten schon auf Platz, "
                                 "weitere empfangene Bytes fehlen im Mitschnitt ab Byte ")
                                 .arg(name);
    QVERIFY2(told.contains(dropping), qPrintable(told));
    const qint64 gapAt = number(told,
                                QStringLiteral("ab Byte ([0-9]+(?:\\.[0-9]{3})*), bis wieder Platz ist; die Bilder "
                                               "werden weiter erfasst"));
    QVERIFY2(gapAt > Page, qPrintable(told));
    poll(50 * 28);
    QCoreApplication::processEvents();
    QCOMPARE(m_windows.messages, QStringList{told});
    QCOMPARE(Form2->Memo1->Text(), all);
    QCOMPARE(FileBytes(capture), all.left(Page));

    QVERIFY(limit.Lift());
    m_windows.messages.clear();
    poll(28);
    QTRY_COMPARE(m_windows.messages.size(), 1);
    QVERIFY2(
        m_windows.messages[0].startsWith(QStringLiteral("Mitschnitt %1 wird wieder geschrieben; es fehlen ").arg(name)),
        qPrintable(m_windows.messages[0]));
    const qint64 gap = number(m_windows.messages[0],
                              QStringLiteral("es fehlen ([0-9]+(?:\\.[0-9]{3})*) Bytes ab Byte "));
    QCOMPARE(number(m_windows.messages[0], QStringLiteral("Bytes ab Byte ([0-9]+(?:\\.[0-9]{3})*)")), gapAt);
    QVERIFY(gap > 50 * 28);
    QCOMPARE(FileBytes(capture), all.left(gapAt) + all.mid(gapAt + gap));
    QVERIFY(FileBytes(capture).endsWith(all.right(28)));
    using Place = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    const std::uint64_t last = std::uint64_t(all.size() - 28), dropped = std::uint64_t(gap);
    QCOMPARE(Form2->CapturePlace(last, last + 28), (Place{{last - dropped, last - dropped + 28}}));
    QCOMPARE(Form2->CapturePlace(std::uint64_t(gapAt) - 10, std::uint64_t(gapAt) + 10), Place());
    QCOMPARE(Form2->CapturePlace(100, 200), (Place{{100, 200}}));
    Form2->Button3->click();
}

void TestFaults::captureFileCannotBeCreated()
{
    SmallDisk disk(1024);
    if (!disk.Lock())
        QSKIP(
            "needs a folder where nothing may be written: a read-only tmpfs (root) or a folder without write "
            "permission (not root)");
    QVERIFY(QDir::setCurrent(disk.Path()));
    Form1->Timer1->SetEnabled(false);

    Form2->Button1->click();
    // The message as it stands, and the system's reason on a line of its own.
    QCOMPARE(m_windows.messages.size(), 1);
    const QStringList lines = m_windows.messages[0].split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Datei Mitschnitt_COM_%1.txt kann nicht erstellt werden.").arg(m_windows.tick));
    const auto reason = [](int error) { return QString::fromStdString(platform::SystemReason(error)) + '.'; };
    QVERIFY2(lines[1] == reason(EACCES) || lines[1] == reason(EROFS), qPrintable(lines[1]));
    QVERIFY(!Form2->CheckBox1->isChecked());
    QVERIFY(!ComHandle());
    QVERIFY(!Form2->Timer1->Enabled());
    QVERIFY(Form1->Timer1->Enabled()); // enabled before the file is made

    // Writable again: the next connect works and captures.
    QVERIFY(disk.Unlock());
    ConnectLink();
    QVERIFY(ComHandle());
    m_pty->Send("0123456789012345678901234567");
    platform::TTimer::AdvanceFakeClock(20);
    QCOMPARE(FileBytes(disk.FilePath(Form2->Capture().FileName())), QByteArray("0123456789012345678901234567"));
    QCOMPARE(m_windows.messages.size(), 1);
}

// --- Recordings that are gone or shortened ------------------------------------

void TestFaults::vanishingRecording_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<bool>("confirmed"); // else the dialog is cancelled, its last name stays
    QTest::addColumn<bool>("folder");    // replaced by a folder, else removed
    QTest::addColumn<bool>("reported");
    // A confirmed file is loaded as lines in both modes first, which fails.
    QTest::newRow("text, removed") << false << true << false << true;
    QTest::newRow("text, now a folder") << false << true << true << true;
    QTest::newRow("binary, removed") << true << true << false << true;
    QTest::newRow("binary, now a folder") << true << true << true << true;
    // Cancelled in binary mode: the last chosen file is read, and one that
    // can't be opened is an empty recording.
    QTest::newRow("binary, cancelled, removed") << true << false << false << false;
    QTest::newRow("binary, cancelled, now a folder") << true << false << true << false;
}

void TestFaults::vanishingRecording()
{
    QFETCH(bool, binary);
    QFETCH(bool, confirmed);
    QFETCH(bool, folder);
    QFETCH(bool, reported);
    Form1->CheckBox8->setChecked(binary);
    const QString source = m_windows.FilePath(QStringLiteral("aufnahme.txt"));
    const QList<QByteArray> pictures{picture(300, 1), picture(200, 2)};
    const QByteArray content = recording(pictures, binary);
    QVERIFY(writeFile(source, content));
    runConversion(source);
    QCOMPARE(PicturesIn(m_windows.Path()), pictures);
    const QByteArray held = Form1->Memo1->Text();

    // Gone between the choice and the reading: the chooser removes it.
    Form1->OpenDialog1->SetChooser([&](const TOpenDialog &) -> std::optional<QString> {
        QFile::remove(source);
        if (folder)
            QDir().mkdir(source);
        if (!confirmed)
            return std::nullopt;
        return source;
    });
    m_windows.tick += 1000;
    Form1->Aufnahmeffnen1->trigger();
    if (reported)
        QCOMPARE(m_windows.messages,
                 QStringList{QStringLiteral("Datei %1 kann nicht geöffnet werden.\n").arg(source)
                             + (folder ? QStringLiteral("keine gewöhnliche Datei.") : reasonLine(ENOENT))});
    else
        QCOMPARE(m_windows.messages, QStringList());
    QCOMPARE(PicturesIn(m_windows.Path()), pictures);
    QCOMPARE(Form1->Memo1->Text(), held);

    // Back again: converted as before.
    QDir().rmdir(source);
    QVERIFY(writeFile(source, content));
    m_windows.tick += 1000;
    runConversion(source);
    QCOMPARE(PicturesIn(m_windows.Path()), pictures + pictures);
    QCOMPARE(m_windows.messages.size(), reported ? 1 : 0);
}

void TestFaults::recordingShortenedWhileHeld_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("lineBreak"); // CR LF is held as it is, LF changed
    QTest::newRow("binary") << true << QByteArray("\r\n");
    QTest::newRow("text, CR LF") << false << QByteArray("\r\n");
    QTest::newRow("text, LF") << false << QByteArray("\n");
}

void TestFaults::recordingShortenedWhileHeld()
{
    QFETCH(bool, binary);
    QFETCH(QByteArray, lineBreak);
    QByteArray content = recording({picture(64 * 1024, 1), picture(64 * 1024, 2)}, binary);
    if (!binary)
        content.replace("\r\n", lineBreak);
    const QString name = m_windows.FilePath(QStringLiteral("aufnahme.txt"));
    QVERIFY(writeFile(name, content));
    const QByteArray expected = binary ? content
                                       : QByteArray::fromStdString(decode::NormalizeText(content.toStdString()));

    const decode::RecordingFile held(QFile::encodeName(name).toStdString(), binary);
    // Another program shortens the file to nothing, then writes a little.
    QVERIFY(::truncate(QFile::encodeName(name).constData(), 0) == 0);
    QVERIFY(writeFile(name, "neu"));
    // The recording read before stays whole (a mapped file would fault here).
    QCOMPARE(QByteArray(held.Bytes().data(), qsizetype(held.Bytes().size())), expected);
}

void TestFaults::recordingGrowingWhileRead()
{
    // A pipe has no size to go by: the recording is read on to its end,
    // however much more comes than the first piece holds.
    const QString name = m_windows.FilePath(QStringLiteral("rohr"));
    QVERIFY(::mkfifo(QFile::encodeName(name).constData(), 0600) == 0);
    const QByteArray content = recording({picture(150 * 1024, 1), picture(100 * 1024, 2)}, true);
    std::thread writer([&] {
        QFile pipe(name);
        if (pipe.open(QIODevice::WriteOnly))
            for (qsizetype at = 0; at < content.size(); at += 1000)
                pipe.write(content.mid(at, 1000));
    });
    const decode::RecordingFile held(QFile::encodeName(name).toStdString(), true);
    writer.join();
    QCOMPARE(QByteArray(held.Bytes().data(), qsizetype(held.Bytes().size())), content);
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
