// The overview: the pictures of a folder with their journal lines, newest
// first, the filter, pictures that come while it is open, the thumbnails in
// the shared cache, and its window.

#include "FatDisk.h"
#include "JpegFixtures.h"

#include "app/ArrivingPicture.h"
#include "decode/scan/BlockScan.h"
#include "app/FilmDialog.h"
#include "app/Overview.h"
#include "app/PictureView.h"
#include "decode/files/Journal.h"
#include "overview/PictureModel.h"
#include "overview/Thumbnails.h"
#include "picture/JpegDecode.h"
#include "platform/core/Ticks.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A moment in the past all journal times count from.
constexpr std::time_t Start = 1'700'000'000;

// A name with a tab and a backslash: the journal gives it escaped.
const QString Odd = QStringLiteral("Kamera\t3\\b.jpg");

void writeFile(const QString &path, const QByteArray &bytes, std::time_t modified)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(modified), QFileDevice::FileModificationTime));
}

std::string journalLine(const QString &name, qint64 size, decode::Verdict verdict, std::time_t when,
                        std::uint64_t from = 100)
{
    decode::JournalEntry e;
    e.fileName = name.toStdString();
    e.size = std::uint64_t(size);
    e.verdict.verdict = verdict;
    e.verdict.width = 64;
    e.verdict.height = 48;
    e.source = "Mitschnitt_COM_1.txt";
    e.blockStart = from;
    e.blockEnd = from + std::uint64_t(size) + 10;
    return decode::JournalLine(e, when);
}

void appendJournal(const QString &folder, const std::string &text)
{
    QFile f(QDir(folder).filePath(QStringLiteral("Bilder.tsv")));
    const bool fresh = !f.exists();
    QVERIFY(f.open(QIODevice::Append));
    if (fresh)
        f.write(QByteArray::fromStdString(decode::JournalHeader()));
    f.write(QByteArray::fromStdString(text));
}

QStringList names(const PictureModel &model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.index(r).data(PictureModel::FileNameRole).toString();
    return out;
}

// The permission bits of what stands at a path (a link itself, not what
// it leads to); -1 when nothing does.
int modeAt(const QString &path, bool *regular = nullptr)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    if (regular)
        *regular = S_ISREG(st.st_mode);
    return int(st.st_mode & 07777);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const PictureInfo *find(const std::vector<PictureInfo> &pictures, const QString &name)
{
    const auto p = std::find_if(pictures.begin(), pictures.end(),
                                [&](const PictureInfo &q) { return q.fileName == name; });
    return p == pictures.end() ? nullptr : &*p;
}

// FIFOs a test puts where files are read. Should anything wait at one's
// open (the fault the test looks for), a writer comes and goes after a
// generous while to let it go, so that the test fails instead of hanging:
// TimedOut() tells.
class FifoGuard {
public:
    FifoGuard() : m_thread([this] { guard(); }) {}
    ~FifoGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    FifoGuard(const FifoGuard &) = delete;
    FifoGuard &operator=(const FifoGuard &) = delete;

    bool Make(const QString &path)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_paths.push_back(QFile::encodeName(path).toStdString());
        return ::mkfifo(m_paths.back().c_str(), 0600) == 0;
    }
    bool TimedOut() const { return m_timedOut; }

private:
    void guard()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_wake.wait_for(lock, std::chrono::seconds(40), [this] { return m_done; }))
            return;
        m_timedOut = true;
        while (!m_done) {
            for (const std::string &path : m_paths) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done; });
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::string> m_paths;
    bool m_done = false;
    std::atomic<bool> m_timedOut{false};
    std::thread m_thread;
};

// An environment variable set for a test, put back after it.
class EnvSet {
public:
    EnvSet(const char *name, const QByteArray &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_before = qgetenv(name);
        qputenv(name, value);
    }
    ~EnvSet()
    {
        if (m_had)
            qputenv(m_name, m_before);
        else
            qunsetenv(m_name);
    }
    EnvSet(const EnvSet &) = delete;
    EnvSet &operator=(const EnvSet &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_before;
};

// A stand-in for xdg-open first on PATH: it writes its argument into a
// file, which the test waits for.
class FakeOpener {
public:
    FakeOpener() : m_path("PATH", (m_dir.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit())
    {
        const QString script = m_dir.filePath(QStringLiteral("xdg-open"));
        writeFile(script,
                  ("#!/bin/sh\nprintf '%s' \"$1\" > '" + Told().toLocal8Bit() + ".tmp' && mv '" + Told().toLocal8Bit()
                   + ".tmp' '" + Told().toLocal8Bit() + "'\n"),
                  std::time(nullptr));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner);
    }
    QString Told() const { return m_dir.filePath(QStringLiteral("geoeffnet")); }
    // What it was asked to open, as a local path.
    QString Opened() const
    {
        const QString told = QString::fromLocal8Bit(contents(Told()));
        return told.startsWith(QLatin1String("file:")) ? QUrl(told).toLocalFile() : told;
    }

private:
    QTemporaryDir m_dir;
    EnvSet m_path;
};

// org.freedesktop.FileManager1 as a file manager offers it, noting what it
// was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList Shown;
public slots:
    void ShowItems(const QStringList &uris, const QString &) { Shown = uris; }
};

} // namespace

class TestOverview : public QObject {
    Q_OBJECT

    QTemporaryDir m_cache;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;

    // Four pictures: two whole ones (one of them with the odd name), one
    // cut short, one the journal has no line for (older than all by its
    // file time); the journal in the order written, which is not the
    // order of the names.
    void fill()
    {
        const QByteArray jpeg = fixtures::EncodeJpeg();
        const QByteArray cut = jpeg.left(jpeg.size() / 2);
        writeFile(m_folder + QStringLiteral("/Kamera_9.jpg"), jpeg, Start + 10);
        writeFile(m_folder + QStringLiteral("/Kamera_5.jpg"), cut, Start + 20);
        writeFile(m_folder + QLatin1Char('/') + Odd, jpeg, Start + 30);
        writeFile(m_folder + QStringLiteral("/Kamera_1.jpg"), jpeg, Start - 100);
        writeFile(m_folder + QStringLiteral("/notiz.txt"), "kein Bild", Start);
        appendJournal(m_folder, fillLines());
    }

    // The journal lines of fill(), without the header.
    static std::string fillLines()
    {
        const QByteArray jpeg = fixtures::EncodeJpeg();
        return journalLine(QStringLiteral("Kamera_9.jpg"), jpeg.size(), decode::Verdict::Picture, Start + 10)
               + journalLine(QStringLiteral("Kamera_5.jpg"), jpeg.size() / 2, decode::Verdict::Cut, Start + 20)
               + journalLine(Odd, jpeg.size(), decode::Verdict::Picture, Start + 30, 5000);
    }

    // The journal's lines as fill() wrote them, read by the index.
    static void checkFillRead(const std::vector<PictureInfo> &pictures)
    {
        const PictureInfo *nine = find(pictures, QStringLiteral("Kamera_9.jpg"));
        const PictureInfo *five = find(pictures, QStringLiteral("Kamera_5.jpg"));
        const PictureInfo *odd = find(pictures, Odd);
        QVERIFY(nine && five && odd);
        QVERIFY(nine->journaled && five->journaled && odd->journaled);
        QCOMPARE(nine->takenMs, qint64(Start + 10) * 1000);
        QCOMPARE(five->entry.verdict.verdict, decode::Verdict::Cut);
        QCOMPARE(odd->entry.blockStart, std::optional<std::uint64_t>(5000));
        QCOMPARE(odd->entry.blockEnd, std::optional<std::uint64_t>(5000 + std::uint64_t(odd->size) + 10));
        QVERIFY(!find(pictures, QStringLiteral("Kamera_1.jpg"))->journaled);
    }

    QString journalPath() const { return m_folder + QStringLiteral("/Bilder.tsv"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_cache.isValid());
        qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_cache.path() + QStringLiteral("/config")).toUtf8());
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_folder = m_dir->path();
        fill();
    }

    // The journal's lines read back, names unescaped, the fields intact.
    void journalReadBack()
    {
        const std::string line = journalLine(Odd, 1234, decode::Verdict::Trailing, Start, 77);
        decode::JournalRecord r;
        QVERIFY(decode::ParseJournalLine(line.substr(0, line.size() - 1), r));
        QCOMPARE(QString::fromStdString(r.entry.fileName), Odd);
        QCOMPARE(r.entry.size, 1234u);
        QCOMPARE(r.entry.verdict.verdict, decode::Verdict::Trailing);
        QCOMPARE(r.entry.verdict.width, 64u);
        QCOMPARE(r.entry.blockStart, std::optional<std::uint64_t>(77));
        QCOMPARE(r.entry.blockEnd, std::optional<std::uint64_t>(77 + 1234 + 10));
        QCOMPARE(r.time, decode::LocalTimeIso8601(Start));
        std::int64_t seconds = 0;
        QVERIFY(decode::ParseJournalTime(r.time, seconds));
        QCOMPARE(seconds, std::int64_t(Start));
        QVERIFY(decode::ParseJournalTime("2024-02-29T23:30:00-01:30", seconds));
        QCOMPARE(seconds, QDateTime(QDate(2024, 3, 1), QTime(1, 0), Qt::UTC).toSecsSinceEpoch());
        QVERIFY(decode::ParseJournalTime("1969-12-31T23:59:59Z", seconds));
        QCOMPARE(seconds, std::int64_t(-1));
        for (const char *bad : {"2024-13-01T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00+0100", ""})
            QVERIFY2(!decode::ParseJournalTime(bad, seconds), bad);
        const std::string header = decode::JournalHeader();
        QVERIFY(!decode::ParseJournalLine(header.substr(0, header.size() - 1), r));
        QVERIFY(!decode::ParseJournalLine("", r));
        QVERIFY(!decode::ParseJournalLine("2024-01-01T00:00:00+00:00\tx.jpg\t12\tunbekannt", r));
    }

    // Newest first by the journal's time (the file's without a line); the
    // text says time, verdict and size.
    void rowsNewestFirst()
    {
        PictureModel model(m_folder);
        QCOMPARE(names(model), (QStringList{Odd, QStringLiteral("Kamera_5.jpg"), QStringLiteral("Kamera_9.jpg"),
                                            QStringLiteral("Kamera_1.jpg")}));
        const QString cut = model.index(1).data().toString();
        QVERIFY2(cut.contains(QStringLiteral("abgeschnitten")), qPrintable(cut));
        QVERIFY2(
            cut.contains(QDateTime::fromSecsSinceEpoch(Start + 20).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))),
            qPrintable(cut));
        QVERIFY2(cut.contains(QStringLiteral("Byte")), qPrintable(cut));
        const QString lone = model.index(3).data().toString();
        QVERIFY2(lone.contains(QStringLiteral("ohne Journal")), qPrintable(lone));
        QVERIFY2(lone.contains(QDateTime::fromSecsSinceEpoch(Start - 100).toString(QStringLiteral("dd.MM.yyyy"))),
                 qPrintable(lone));
        const QString details = model.index(0).data(Qt::ToolTipRole).toString();
        QVERIFY2(details.contains(QStringLiteral("Mitschnitt_COM_1.txt")) && details.contains(QStringLiteral("5.000")),
                 qPrintable(details));
        // The film's order: oldest first.
        const std::vector<PictureInfo> films = model.InTimeOrder();
        QCOMPARE(films.front().fileName, QStringLiteral("Kamera_1.jpg"));
        QCOMPARE(films.back().fileName, Odd);
    }

    void filter_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("alle") << int(PictureModel::Filter::All)
                              << QStringList{Odd, QStringLiteral("Kamera_5.jpg"), QStringLiteral("Kamera_9.jpg"),
                                             QStringLiteral("Kamera_1.jpg")};
        QTest::newRow("nur Bild") << int(PictureModel::Filter::Whole)
                                  << QStringList{Odd, QStringLiteral("Kamera_9.jpg")};
        QTest::newRow("die anderen") << int(PictureModel::Filter::Others)
                                     << QStringList{QStringLiteral("Kamera_5.jpg"), QStringLiteral("Kamera_1.jpg")};
    }

    void filter()
    {
        QFETCH(int, filter);
        QFETCH(QStringList, shown);
        PictureModel model(m_folder);
        model.SetFilter(PictureModel::Filter(filter));
        QCOMPARE(names(model), shown);
        // A new picture of each kind comes: only the one that passes shows.
        const QByteArray jpeg = fixtures::EncodeJpeg();
        writeFile(m_folder + QStringLiteral("/Kamera_20.jpg"), jpeg, Start + 40);
        writeFile(m_folder + QStringLiteral("/Kamera_21.jpg"), "CAM_", Start + 41);
        appendJournal(m_folder,
                      journalLine(QStringLiteral("Kamera_20.jpg"), jpeg.size(), decode::Verdict::Picture, Start + 40)
                          + journalLine(QStringLiteral("Kamera_21.jpg"), 4, decode::Verdict::NotJpeg, Start + 41));
        model.Refresh();
        if (filter != int(PictureModel::Filter::Whole))
            shown.prepend(QStringLiteral("Kamera_21.jpg"));
        if (filter != int(PictureModel::Filter::Others))
            shown.insert(filter == int(PictureModel::Filter::All) ? 1 : 0, QStringLiteral("Kamera_20.jpg"));
        QCOMPARE(names(model), shown);
    }

    // A picture written while the model is open appears at the top by
    // itself (the folder is watched), first with its file's time, then
    // with its journal line; a view's selection stays on its picture;
    // a picture removed goes.
    void pictureArrives()
    {
        PictureModel model(m_folder);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        const QPersistentModelIndex kept = model.index(2); // Kamera_9.jpg
        const QByteArray jpeg = fixtures::EncodeJpeg();
        const QString name = QStringLiteral("Kamera_30.jpg");
        writeFile(m_folder + QLatin1Char('/') + name, jpeg, std::time(nullptr));
        QTRY_COMPARE(model.rowCount(), 5);
        QCOMPARE(model.index(0).data(PictureModel::FileNameRole).toString(), name);
        QVERIFY(model.index(0).data().toString().contains(QStringLiteral("ohne Journal")));
        QCOMPARE(inserted.count(), 1);
        appendJournal(m_folder, journalLine(name, jpeg.size(), decode::Verdict::Picture, std::time(nullptr)));
        QTRY_VERIFY(model.index(0).data().toString().contains(QStringLiteral("Bild ·")));
        QCOMPARE(model.index(0).data(PictureModel::FileNameRole).toString(), name);
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(kept.data(PictureModel::FileNameRole).toString(), QStringLiteral("Kamera_9.jpg"));
        QVERIFY(QFile::remove(m_folder + QStringLiteral("/Kamera_5.jpg")));
        QTRY_COMPARE(model.rowCount(), 4);
        QVERIFY(!names(model).contains(QStringLiteral("Kamera_5.jpg")));
        QCOMPARE(kept.data(PictureModel::FileNameRole).toString(), QStringLiteral("Kamera_9.jpg"));
    }

    // The thumbnail is made on a worker, written into the shared cache
    // with the file's URI and modification time, and taken from there
    // next time; one that no longer fits its file is made anew. A block
    // that is no picture gets none.
    void thumbnailCache()
    {
        const QString path = m_folder + QLatin1Char('/') + Odd;
        const QString cached = ThumbnailPath(path);
        QVERIFY(cached.startsWith(m_cache.path() + QStringLiteral("/thumbnails/normal/")));
        QFile::remove(cached);
        {
            PictureModel model(m_folder);
            QSignalSpy ready(&model, &PictureModel::ThumbnailReady);
            model.index(0).data(Qt::DecorationRole);
            QTRY_VERIFY(ready.count() >= 1);
            QCOMPARE(ready.at(0).at(0).toString(), Odd);
            QCOMPARE(model.index(0).data(Qt::DecorationRole).value<QPixmap>().size(), QSize(64, 48));
        }
        const QImage stored(cached, "png");
        QVERIFY2(!stored.isNull(), qPrintable(cached));
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
        QVERIFY(uri.contains("%09") && uri.contains("%5C"));
        QCOMPARE(stored.text(QStringLiteral("Thumb::URI")).toUtf8(), uri);
        QCOMPARE(stored.text(QStringLiteral("Thumb::MTime")), QString::number(Start + 30));
        QCOMPARE(QFileInfo(cached).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

        // A thumbnail in the cache is used as it is: one of another colour
        // put there with the right fields comes back.
        QImage marked(32, 24, QImage::Format_RGB32);
        marked.fill(Qt::green);
        {
            marked.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(uri));
            marked.setText(QStringLiteral("Thumb::MTime"), QString::number(Start + 30));
            QVERIFY(marked.save(cached, "png"));
        }
        QCOMPARE(Thumbnail(path, Start + 30).pixel(1, 1), QColor(Qt::green).rgb());
        // The file changed since: made anew, red above as the picture is.
        QVERIFY(fixtures::Near(Thumbnail(path, Start + 31).pixel(1, 1), Qt::red));
        QCOMPARE(QImage(cached, "png").text(QStringLiteral("Thumb::MTime")), QString::number(Start + 31));
        QVERIFY(Thumbnail(m_folder + QStringLiteral("/notiz.txt"), Start).isNull());
    }

    // A journal a spreadsheet saved: CR LF after every line, a byte order
    // mark before the first; both are read as the program's own lines.
    void journalForms_data()
    {
        QTest::addColumn<bool>("crlf");
        QTest::addColumn<bool>("bom");
        QTest::addColumn<bool>("header");
        QTest::newRow("CR LF") << true << false << true;
        QTest::newRow("BOM vor dem Kopf") << false << true << true;
        QTest::newRow("BOM und CR LF") << true << true << true;
        QTest::newRow("BOM vor der ersten Zeile, ohne Kopf") << false << true << false;
    }

    void journalForms()
    {
        QFETCH(bool, crlf);
        QFETCH(bool, bom);
        QFETCH(bool, header);
        QByteArray text = QByteArray::fromStdString((header ? decode::JournalHeader() : std::string()) + fillLines());
        if (crlf)
            text.replace("\n", "\r\n");
        if (bom)
            text.prepend("\xEF\xBB\xBF");
        writeFile(journalPath(), text, Start);
        PictureIndex index(m_folder);
        checkFillRead(index.Scan());
    }

    // The journal read on from where it stopped: a line not ended yet is
    // read when it ends; a line longer than any journal line (across the
    // pieces the journal is read in) is passed over, the lines after it
    // read.
    void journalReadOn()
    {
        PictureIndex index(m_folder);
        checkFillRead(index.Scan());
        const std::string line = journalLine(QStringLiteral("Kamera_1.jpg"), 77, decode::Verdict::Trailing, Start + 40);
        appendJournal(m_folder, line.substr(0, 30));
        QVERIFY(!find(index.Scan(), QStringLiteral("Kamera_1.jpg"))->journaled);
        appendJournal(m_folder, line.substr(30));
        std::vector<PictureInfo> pictures = index.Scan();
        const PictureInfo *one = find(pictures, QStringLiteral("Kamera_1.jpg"));
        QVERIFY(one->journaled);
        QCOMPARE(one->entry.verdict.verdict, decode::Verdict::Trailing);
        QCOMPARE(one->takenMs, qint64(Start + 40) * 1000);

        const QByteArray jpeg = fixtures::EncodeJpeg();
        writeFile(m_folder + QStringLiteral("/Kamera_2.jpg"), jpeg, Start + 50);
        const std::string garbage(PictureIndex::MaxLineBytes + 70000, 'x');
        appendJournal(m_folder, garbage.substr(0, 100000));
        QVERIFY(!find(index.Scan(), QStringLiteral("Kamera_2.jpg"))->journaled);
        appendJournal(m_folder, garbage.substr(100000) + "\t"
                                    + journalLine(QStringLiteral("Kamera_5.jpg"), 5, decode::Verdict::NotJpeg, Start)
                                    + journalLine(QStringLiteral("Kamera_2.jpg"), jpeg.size(), decode::Verdict::Picture,
                                                  Start + 50));
        pictures = index.Scan();
        QVERIFY(find(pictures, QStringLiteral("Kamera_2.jpg"))->journaled);
        // The line glued to the long one went with it.
        QCOMPARE(find(pictures, QStringLiteral("Kamera_5.jpg"))->entry.verdict.verdict, decode::Verdict::Cut);
        QCOMPARE(index.MatchedLines(), 5);
        // A later line of a picture is its line.
        appendJournal(m_folder, journalLine(QStringLiteral("Kamera_9.jpg"), 9, decode::Verdict::Trailing, Start + 70));
        pictures = index.Scan();
        QCOMPARE(find(pictures, QStringLiteral("Kamera_9.jpg"))->entry.verdict.verdict, decode::Verdict::Trailing);
        QCOMPARE(find(pictures, QStringLiteral("Kamera_9.jpg"))->takenMs, qint64(Start + 70) * 1000);
        QCOMPARE(index.MatchedLines(), 5);
    }

    // Only lines of pictures in the folder are held, however long the
    // journal; of the others the latest wait for their pictures: a picture
    // that comes after its line gets it, unless its line was among the
    // oldest ones let go. A picture's line after the picture is its line;
    // a picture removed takes its line along.
    void journalKeepsOnlyFolder()
    {
        const int absent = int(PictureIndex::WaitingLines) + 10;
        std::string lines;
        for (int i = 0; i < absent; ++i)
            lines += journalLine(QStringLiteral("Fehlt_%1.jpg").arg(i), 10 + i, decode::Verdict::Picture, Start + i);
        appendJournal(m_folder, lines);
        PictureIndex index(m_folder);
        checkFillRead(index.Scan());
        QCOMPARE(index.MatchedLines(), 3);
        QCOMPARE(index.WaitingLineCount(), PictureIndex::WaitingLines);

        const QByteArray jpeg = fixtures::EncodeJpeg();
        const QString first = QStringLiteral("Fehlt_0.jpg");
        const QString last = QStringLiteral("Fehlt_%1.jpg").arg(absent - 1);
        writeFile(m_folder + QLatin1Char('/') + first, jpeg, Start + 1000);
        writeFile(m_folder + QLatin1Char('/') + last, jpeg, Start + 1000);
        std::vector<PictureInfo> pictures = index.Scan();
        QVERIFY(!find(pictures, first)->journaled);
        QCOMPARE(find(pictures, first)->size, jpeg.size());
        QVERIFY(find(pictures, last)->journaled);
        QCOMPARE(find(pictures, last)->size, qint64(10 + absent - 1));
        QCOMPARE(index.MatchedLines(), 4);
        QCOMPARE(index.WaitingLineCount(), PictureIndex::WaitingLines - 1);

        // The live capture's order: the picture, then its line.
        const QString fresh = QStringLiteral("Kamera_40.jpg");
        writeFile(m_folder + QLatin1Char('/') + fresh, jpeg, Start + 2000);
        QVERIFY(!find(index.Scan(), fresh)->journaled);
        appendJournal(m_folder, journalLine(fresh, jpeg.size(), decode::Verdict::Picture, Start + 60));
        pictures = index.Scan();
        QVERIFY(find(pictures, fresh)->journaled);
        QCOMPARE(find(pictures, fresh)->takenMs, qint64(Start + 60) * 1000);
        QCOMPARE(index.MatchedLines(), 5);

        QVERIFY(QFile::remove(m_folder + QStringLiteral("/Kamera_5.jpg")));
        QVERIFY(!find(index.Scan(), QStringLiteral("Kamera_5.jpg")));
        QCOMPARE(index.MatchedLines(), 4);
    }

    // Whatever stands at a picture's thumbnail entry, a link to another
    // file, a link to nothing, a FIFO, is replaced by the thumbnail, a
    // regular file of mode 0600; what a link led to stays as it was. A
    // cache folder that is a link keeps the mode of the folder it leads to.
    void thumbnailEntryReplaced_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("linkedFolder");
        QTest::newRow("Verknüpfung auf eine Datei") << QStringLiteral("link") << false;
        QTest::newRow("Verknüpfung ins Leere") << QStringLiteral("dangling") << false;
        QTest::newRow("FIFO") << QStringLiteral("fifo") << false;
        QTest::newRow("Cache-Ordner als Verknüpfung") << QString() << true;
    }

    void thumbnailEntryReplaced()
    {
        QFETCH(QString, planted);
        QFETCH(bool, linkedFolder);
        FifoGuard fifos;
        QTemporaryDir cache;
        QTemporaryDir elsewhere;
        const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", cacheBefore); });
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        const QString folder = ThumbnailFolder();
        QVERIFY(QFile::setPermissions(elsewhere.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                            | QFile::ExeOther));
        if (linkedFolder) {
            QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
            QVERIFY(QFile::link(elsewhere.path(), folder));
        } else {
            QVERIFY(QDir().mkpath(folder));
        }
        const QString picture = m_folder + QStringLiteral("/Kamera_9.jpg");
        const QString entry = ThumbnailPath(picture);
        const QString target = elsewhere.filePath(QStringLiteral("fremd.png"));
        const QByteArray foreign("nicht anfassen");
        writeFile(target, foreign, Start);
        QVERIFY(
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        if (planted == QLatin1String("link"))
            QVERIFY(QFile::link(target, entry));
        else if (planted == QLatin1String("dangling"))
            QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("fehlt.png")), entry));
        else if (planted == QLatin1String("fifo"))
            QVERIFY(fifos.Make(entry));
        {
            PictureModel model(m_folder);
            QSignalSpy ready(&model, &PictureModel::ThumbnailReady);
            const int row = model.RowOf(QStringLiteral("Kamera_9.jpg"));
            model.index(row).data(Qt::DecorationRole);
            QTRY_VERIFY_WITH_TIMEOUT(ready.contains(QVariantList{QStringLiteral("Kamera_9.jpg")}), 30000);
            QCOMPARE(model.index(row).data(Qt::DecorationRole).value<QPixmap>().size(), QSize(64, 48));
        }
        QVERIFY(!fifos.TimedOut());
        bool regular = false;
        QCOMPARE(modeAt(entry, &regular), 0600);
        QVERIFY(regular);
        QCOMPARE(QImage::fromData(contents(entry), "png").text(QStringLiteral("Thumb::URI")).toUtf8(),
                 ThumbnailUri(picture));
        QCOMPARE(contents(target), foreign);
        QCOMPARE(modeAt(target), 0644);
        QVERIFY(!QFile::exists(elsewhere.filePath(QStringLiteral("fehlt.png"))));
        if (linkedFolder) {
            QVERIFY(QFileInfo(folder).isSymLink());
            QCOMPARE(modeAt(elsewhere.path()), 0755);
            QVERIFY(QFile::exists(elsewhere.filePath(QFileInfo(entry).fileName())));
        } else {
            QCOMPARE(modeAt(folder), 0700);
        }
    }

    // Nothing waits at a FIFO: one at a thumbnail's entry, at the journal's
    // name, as a picture, or a picture's name linked to one. The window
    // fills its rows and their thumbnails, a FIFO is no picture (nor its
    // large view), and showing another folder returns, its rows and
    // thumbnails coming and none of the folder before.
    void fifoNeverWaits_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("Vorschaubild") << QStringLiteral("thumbnail");
        QTest::newRow("Bilder.tsv") << QStringLiteral("journal");
        QTest::newRow("Bild") << QStringLiteral("picture");
        QTest::newRow("Verknüpfung auf eine FIFO als Bild") << QStringLiteral("link");
    }

    void fifoNeverWaits()
    {
        QFETCH(QString, where);
        FifoGuard fifos;
        QTemporaryDir other;
        QTemporaryDir elsewhere;
        writeFile(other.filePath(QStringLiteral("Anders_1.jpg")), fixtures::EncodeJpeg(), Start + 50);
        const QString fifoPicture = m_folder + QStringLiteral("/Kamera_7.jpg");
        if (where == QLatin1String("thumbnail")) {
            const QString entry = ThumbnailPath(m_folder + QStringLiteral("/Kamera_9.jpg"));
            QFile::remove(entry);
            QVERIFY(QDir().mkpath(ThumbnailFolder()));
            QVERIFY(fifos.Make(entry));
        } else if (where == QLatin1String("journal")) {
            QVERIFY(QFile::remove(journalPath()));
            QVERIFY(fifos.Make(journalPath()));
        } else if (where == QLatin1String("picture")) {
            QVERIFY(fifos.Make(fifoPicture));
            appendJournal(m_folder, journalLine(QStringLiteral("Kamera_7.jpg"), 100, decode::Verdict::Picture, Start));
        } else {
            QVERIFY(fifos.Make(elsewhere.filePath(QStringLiteral("fifo"))));
            QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("fifo")), fifoPicture));
        }

        TOverview overview(m_folder);
        PictureModel &model = *overview.Model();
        QSignalSpy ready(&model, &PictureModel::ThumbnailReady);
        // The same order with the journal's times as with the files'.
        const QStringList rows{Odd, QStringLiteral("Kamera_5.jpg"), QStringLiteral("Kamera_9.jpg"),
                               QStringLiteral("Kamera_1.jpg")};
        QCOMPARE(names(model), rows);
        QCOMPARE(find(model.All(), Odd)->journaled, where != QLatin1String("journal"));
        for (int r = 0; r < model.rowCount(); ++r)
            model.index(r).data(Qt::DecorationRole);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), rows.size(), 30000);
        overview.List->setCurrentIndex(model.index(0));
        QVERIFY(!overview.Large->pixmap().isNull());
        if (where == QLatin1String("picture") || where == QLatin1String("link")) {
            QString error;
            QVERIFY(DecodeJpegFile(fifoPicture, 640, 480, &error).image.isNull());
            QCOMPARE(error, QStringLiteral("%1 kann nicht gelesen werden: keine gewöhnliche Datei").arg(fifoPicture));
            QVERIFY(Thumbnail(fifoPicture, Start).isNull());
        }

        overview.SetFolder(other.path());
        PictureModel &shown = *overview.Model();
        QSignalSpy readyThere(&shown, &PictureModel::ThumbnailReady);
        QCOMPARE(names(shown), QStringList{QStringLiteral("Anders_1.jpg")});
        QCOMPARE(overview.Count->text(), QStringLiteral("1 Bild"));
        // Its newest picture is shown at once.
        QCOMPARE(overview.List->currentIndex().data(PictureModel::FileNameRole).toString(),
                 QStringLiteral("Anders_1.jpg"));
        QVERIFY(!overview.Large->pixmap().isNull());
        shown.index(0).data(Qt::DecorationRole);
        QTRY_VERIFY_WITH_TIMEOUT(readyThere.contains(QVariantList{QStringLiteral("Anders_1.jpg")}), 30000);
        for (const QVariantList &told : std::as_const(readyThere))
            QCOMPARE(told.at(0).toString(), QStringLiteral("Anders_1.jpg"));
        QVERIFY(!shown.index(0).data(Qt::DecorationRole).value<QPixmap>().isNull());
        QVERIFY(!fifos.TimedOut());
    }

    // The window: the selected picture large with its journal line, the
    // arrow keys step, the filter keeps the selection where it can.
    void window()
    {
        TOverview overview(m_folder);
        overview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overview));
        QCOMPARE(overview.Count->text(), QStringLiteral("4 Bilder"));
        overview.List->setFocus();
        overview.List->setCurrentIndex(overview.Model()->index(0));
        QVERIFY(overview.Details->text().contains(QStringLiteral("Mitschnitt_COM_1.txt")));
        QVERIFY(!overview.Large->pixmap().isNull());
        QTest::keyClick(overview.List, Qt::Key_Right);
        QCOMPARE(overview.List->currentIndex().row(), 1);
        QVERIFY(overview.Details->text().contains(QStringLiteral("abgeschnitten")));
        QTest::keyClick(overview.List, Qt::Key_Right);
        QCOMPARE(overview.List->currentIndex().data(PictureModel::FileNameRole).toString(),
                 QStringLiteral("Kamera_9.jpg"));
        overview.Filter->setCurrentIndex(int(PictureModel::Filter::Whole));
        QCOMPARE(overview.Count->text(), QStringLiteral("2 Bilder"));
        QCOMPARE(overview.List->currentIndex().data(PictureModel::FileNameRole).toString(),
                 QStringLiteral("Kamera_9.jpg"));
        QVERIFY(overview.Details->text().contains(QStringLiteral("Kamera_9.jpg")));
    }

    // The newest picture is large as soon as the window opens; a folder
    // without pictures says so and what brings some, and its first
    // picture is shown when it comes.
    void opensOnNewest()
    {
        TOverview overview(m_folder);
        QCOMPARE(overview.List->currentIndex().row(), 0);
        QVERIFY(overview.Details->text().startsWith(Odd));
        QVERIFY(!overview.Large->pixmap().isNull());

        QTemporaryDir empty;
        overview.SetFolder(empty.path());
        QVERIFY(overview.Large->pixmap().isNull());
        QVERIFY2(overview.Large->text().startsWith(QStringLiteral("Keine Bilder im Ordner.")),
                 qPrintable(overview.Large->text()));
        writeFile(empty.filePath(QStringLiteral("Kamera_1.jpg")), fixtures::EncodeJpeg(), Start);
        QTRY_COMPARE(overview.Model()->rowCount(), 1);
        QCOMPARE(overview.List->currentIndex().row(), 0);
        QVERIFY(!overview.Large->pixmap().isNull());
    }

    // Escape and Ctrl+W close the window, wherever the focus is in it.
    void closeKeys_data()
    {
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<bool>("onFilter");
        QTest::newRow("Esc in der Liste") << QKeySequence(Qt::Key_Escape) << false;
        QTest::newRow("Strg+W in der Liste") << QKeySequence(Qt::CTRL | Qt::Key_W) << false;
        QTest::newRow("Strg+W im Filter") << QKeySequence(Qt::CTRL | Qt::Key_W) << true;
    }

    void closeKeys()
    {
        QFETCH(QKeySequence, key);
        QFETCH(bool, onFilter);
        TOverview overview(m_folder);
        overview.show();
        overview.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&overview));
        QWidget *focus = onFilter ? static_cast<QWidget *>(overview.Filter) : overview.List;
        focus->setFocus();
        QTest::keySequence(focus, key);
        QVERIFY(!overview.isVisible());
    }

    // The context menu of a picture, by a right click on it: its four
    // entries, each doing its job on that picture (the trash has a test of
    // its own). "Im Dateimanager zeigen" asks the file manager over D-Bus
    // where one is on the session bus, else opens the folder.
    void contextMenu_data()
    {
        QTest::addColumn<QString>("how"); // "mouse", "selection" (on one of two selected), "key" (the menu key)
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("opened"); // "picture", "folder" or none
        QTest::addColumn<QStringList>("copied");
        QTest::addColumn<bool>("fileManager"); // one on the session bus
        const QString nine = QStringLiteral("Kamera_9.jpg");
        QTest::newRow("Öffnen") << QStringLiteral("mouse") << QStringLiteral("Öffnen") << QStringLiteral("picture")
                                << QStringList() << false;
        QTest::newRow("Öffnen mit der Menütaste")
            << QStringLiteral("key") << QStringLiteral("Öffnen") << QStringLiteral("picture") << QStringList() << false;
        QTest::newRow("Pfad kopieren") << QStringLiteral("mouse") << QStringLiteral("Pfad kopieren") << QString()
                                       << QStringList{nine} << false;
        QTest::newRow("Pfade der Auswahl kopieren") << QStringLiteral("selection") << QStringLiteral("Pfad kopieren")
                                                    << QString() << QStringList{Odd, nine} << false;
        QTest::newRow("Dateimanager fehlt: Ordner öffnen")
            << QStringLiteral("mouse") << QStringLiteral("Im Dateimanager zeigen") << QStringLiteral("folder")
            << QStringList() << false;
        QTest::newRow("Dateimanager über D-Bus") << QStringLiteral("mouse") << QStringLiteral("Im Dateimanager zeigen")
                                                 << QString() << QStringList() << true;
    }

    void contextMenu()
    {
        QFETCH(QString, how);
        QFETCH(QString, entry);
        QFETCH(QString, opened);
        QFETCH(QStringList, copied);
        QFETCH(bool, fileManager);
        FakeOpener opener;
        FakeFileManager manager;
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString service = QStringLiteral("org.freedesktop.FileManager1");
        if (fileManager) {
            if (!bus.isConnected())
                QSKIP("no D-Bus session bus (run under dbus-run-session)");
            QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
            QVERIFY(bus.registerService(service));
        } else if (bus.isConnected()) {
            QVERIFY(!bus.interface()->isServiceRegistered(service).value());
        }
        const auto unregister = qScopeGuard([&] {
            if (fileManager) {
                bus.unregisterService(service);
                bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
            }
        });
        QGuiApplication::clipboard()->clear();

        TOverview overview(m_folder);
        overview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overview));
        PictureModel &model = *overview.Model();
        const QModelIndex nine = model.index(model.RowOf(QStringLiteral("Kamera_9.jpg")));
        QPoint at = overview.List->visualRect(nine).center();
        if (how != QLatin1String("mouse"))
            overview.List->selectionModel()->setCurrentIndex(nine, QItemSelectionModel::ClearAndSelect);
        if (how == QLatin1String("selection"))
            overview.List->selectionModel()->select(model.index(model.RowOf(Odd)), QItemSelectionModel::Select);
        if (how == QLatin1String("key")) {
            // Where no picture is: the menu is the current picture's.
            at = overview.List->viewport()->rect().bottomRight() - QPoint(4, 4);
            QVERIFY(!overview.List->indexAt(at).isValid());
        }
        QContextMenuEvent click(how == QLatin1String("key") ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse,
                                at, overview.List->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(overview.List->viewport(), &click);
        QVERIFY(overview.Menu);
        // The right-clicked picture is the current one, shown large.
        QCOMPARE(overview.List->currentIndex(), nine);
        QStringList entries;
        QAction *chosen = nullptr;
        for (QAction *a : overview.Menu->actions()) {
            if (a->isSeparator())
                continue;
            entries << a->text().remove(QLatin1Char('&'));
            if (entries.back() == entry)
                chosen = a;
        }
        QCOMPARE(entries, (QStringList{QStringLiteral("Öffnen"), QStringLiteral("Pfad kopieren"),
                                       QStringLiteral("Im Dateimanager zeigen"),
                                       QStringLiteral("In den Papierkorb verschieben")}));
        QVERIFY(chosen);
        chosen->trigger();
        const QString picture = m_folder + QStringLiteral("/Kamera_9.jpg");
        if (!opened.isEmpty()) {
            QTRY_VERIFY(QFile::exists(opener.Told()));
            QCOMPARE(opener.Opened(), opened == QLatin1String("picture") ? picture : m_folder);
        }
        QStringList paths;
        for (const QString &name : std::as_const(copied))
            paths << m_folder + QLatin1Char('/') + name;
        QCOMPARE(QGuiApplication::clipboard()->text(), paths.join(QLatin1Char('\n')));
        if (fileManager) {
            QCOMPARE(manager.Shown, QStringList{QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded)});
            QVERIFY(!QFile::exists(opener.Told()));
        }
        QCOMPARE(QDir(m_folder).entryList(QDir::Files).size(), 6);
    }

    // "In den Papierkorb verschieben": the picture goes into the trash of
    // the freedesktop.org convention, with its record of where it was; its
    // journal line stays, the overview drops it. Where the trash refuses
    // it, the picture stays and a box says which one and why.
    void trash_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("onFat");
        QTest::newRow("Papierkorb nimmt es") << false << false;
        QTest::newRow("Papierkorb verweigert") << true << false;
        // Another file system than the home's: the trash on it, made for
        // the user (.Trash-UID).
        QTest::newRow("FAT-Stick: Papierkorb auf dem Stick") << false << true;
    }

    void trash()
    {
        QFETCH(bool, refused);
        QFETCH(bool, onFat);
        std::optional<FatDisk> fat;
        if (onFat) {
            fat.emplace();
            if (!fat->Mounted())
                QSKIP(qPrintable(fat->Failure()));
            // FAT takes no backslash in a name.
            for (const QString &name : QDir(m_folder).entryList(QDir::Files))
                if (name != Odd)
                    QVERIFY(QFile::copy(m_folder + QLatin1Char('/') + name, fat->Path() + QLatin1Char('/') + name));
            m_folder = fat->Path();
        }
        QTemporaryDir home;
        const EnvSet homeSet("HOME", home.path().toLocal8Bit());
        const EnvSet dataSet("XDG_DATA_HOME", home.filePath(QStringLiteral("daten")).toLocal8Bit());
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("daten"))));
        const QString trashFolder = onFat ? m_folder + QStringLiteral("/.Trash-%1").arg(::getuid())
                                          : home.filePath(QStringLiteral("daten/Trash"));
        if (refused)
            writeFile(trashFolder, "kein Ordner", Start);
        const QByteArray journal = contents(journalPath());
        const QByteArray jpeg = contents(m_folder + QStringLiteral("/Kamera_9.jpg"));
        const auto entries = [this] {
            QStringList names = QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            names.sort();
            return names;
        };
        QStringList left = entries();
        if (!refused)
            left.removeOne(QStringLiteral("Kamera_9.jpg"));
        if (onFat)
            left << QFileInfo(trashFolder).fileName();
        left.sort();

        TOverview overview(m_folder);
        const int before = overview.Model()->rowCount();
        overview.PictureMenu({QStringLiteral("Kamera_9.jpg")})->actions().last()->trigger();
        const QString picture = m_folder + QStringLiteral("/Kamera_9.jpg");
        QCOMPARE(QFile::exists(picture), refused);
        QCOMPARE(overview.Model()->RowOf(QStringLiteral("Kamera_9.jpg")) >= 0, refused);
        QCOMPARE(overview.Model()->rowCount(), refused ? before : before - 1);
        QCOMPARE(contents(journalPath()), journal);
        QCOMPARE(entries(), left);
        const auto boxes = overview.findChildren<QMessageBox *>();
        if (refused) {
            QCOMPARE(boxes.size(), 1);
            const QString told = boxes.front()->text();
            QVERIFY2(
                told.startsWith(QStringLiteral("%1 lässt sich nicht in den Papierkorb verschieben: ").arg(picture)),
                qPrintable(told));
            QVERIFY2(!told.contains(QLatin1String("No such")) && !told.contains(QLatin1String("Not a")),
                     qPrintable(told));
            QCOMPARE(contents(trashFolder), QByteArray("kein Ordner"));
        } else {
            QVERIFY(boxes.isEmpty());
            const QStringList inTrash = QDir(trashFolder + QStringLiteral("/files")).entryList(QDir::Files);
            QCOMPARE(inTrash, QStringList{QStringLiteral("Kamera_9.jpg")});
            QCOMPARE(contents(trashFolder + QStringLiteral("/files/Kamera_9.jpg")), jpeg);
            const QByteArray info = contents(trashFolder + QStringLiteral("/info/Kamera_9.jpg.trashinfo"));
            QVERIFY2(info.contains("Path=") && info.contains("Kamera_9.jpg"), info.constData());
        }
    }

    // A double click or Enter on a picture opens it at 100 % (the whole
    // picture, larger than the overview's preview) in a window of its own;
    // its keys and the mouse wheel zoom, fit, go full screen, step to the
    // picture after or before it (the overview's current one follows),
    // Escape closes it.
    void pictureView_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QList<QKeySequence>>("keys");
        QTest::addColumn<int>("wheel");   // notches turned afterwards
        QTest::addColumn<double>("zoom"); // -1: fitted into the window
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<bool>("open");
        using K = QList<QKeySequence>;
        QTest::newRow("Doppelklick: 100 %") << false << K{} << 0 << 1.0 << 0 << false << true;
        QTest::newRow("Enter: 100 %") << true << K{} << 0 << 1.0 << 0 << false << true;
        QTest::newRow("+") << false << K{QKeySequence(Qt::Key_Plus)} << 0 << 1.25 << 0 << false << true;
        QTest::newRow("+ + −") << false
                               << K{QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Minus)}
                               << 0 << 1.25 << 0 << false << true;
        QTest::newRow("Mausrad") << false << K{} << 2 << 1.5625 << 0 << false << true;
        QTest::newRow("Mausrad zurück") << false << K{} << -1 << 0.8 << 0 << false << true;
        QTest::newRow("+ dann 1") << false << K{QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_1)} << 0 << 1.0 << 0
                                  << false << true;
        QTest::newRow("− dann Strg+0") << false << K{QKeySequence(Qt::Key_Minus), QKeySequence(Qt::CTRL | Qt::Key_0)}
                                       << 0 << 1.0 << 0 << false << true;
        QTest::newRow("F: einpassen") << false << K{QKeySequence(Qt::Key_F)} << 0 << -1.0 << 0 << false << true;
        QTest::newRow("F11: Vollbild") << false << K{QKeySequence(Qt::Key_F11)} << 0 << 1.0 << 0 << true << true;
        QTest::newRow("F11 zweimal") << false << K{QKeySequence(Qt::Key_F11), QKeySequence(Qt::Key_F11)} << 0 << 1.0
                                     << 0 << false << true;
        QTest::newRow("→: nächstes Bild") << false << K{QKeySequence(Qt::Key_Right)} << 0 << 1.0 << 1 << false << true;
        QTest::newRow("→ → ←") << false
                               << K{QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_Right),
                                    QKeySequence(Qt::Key_Left)}
                               << 0 << 1.0 << 1 << false << true;
        QTest::newRow("← am Anfang bleibt") << false << K{QKeySequence(Qt::Key_Left)} << 0 << 1.0 << 0 << false << true;
        QTest::newRow("eingepasst bleibt beim Weiterblättern")
            << false << K{QKeySequence(Qt::Key_F), QKeySequence(Qt::Key_Right)} << 0 << -1.0 << 1 << false << true;
        QTest::newRow("Esc schließt") << false << K{QKeySequence(Qt::Key_Escape)} << 0 << 1.0 << 0 << false << false;
        QTest::newRow("Esc im Vollbild schließt")
            << false << K{QKeySequence(Qt::Key_F11), QKeySequence(Qt::Key_Escape)} << 0 << 1.0 << 0 << false << false;
    }

    void pictureView()
    {
        QFETCH(bool, byEnter);
        QFETCH(QList<QKeySequence>, keys);
        QFETCH(int, wheel);
        QFETCH(double, zoom);
        QFETCH(int, row);
        QFETCH(bool, fullScreen);
        QFETCH(bool, open);
        fixtures::JpegOptions large;
        large.width = 1200;
        large.height = 900;
        writeFile(m_folder + QStringLiteral("/Gross.jpg"), fixtures::EncodeJpeg(large), Start + 100);
        TOverview overview(m_folder);
        overview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overview));
        PictureModel &model = *overview.Model();
        QCOMPARE(model.At(0).fileName, QStringLiteral("Gross.jpg"));
        if (byEnter) {
            overview.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&overview));
            overview.List->setFocus();
            QTest::keyClick(overview.List, Qt::Key_Return);
        } else {
            const QPoint at = overview.List->visualRect(model.index(0)).center();
            QVERIFY2(overview.List->indexAt(at) == model.index(0),
                     qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
            QTest::mouseClick(overview.List->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(overview.List->viewport(), Qt::LeftButton, {}, at);
        }
        TPictureView *view = overview.View;
        QVERIFY(view);
        QVERIFY(view->isVisible());
        // The test's clicks leave the overview active; a window manager
        // raises the new window.
        view->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), view);
        QCOMPARE(view->Path(), model.PathOf(model.At(0)));
        QCOMPARE(view->Canvas->Image().size(), QSize(1200, 900));
        QCOMPARE(view->Canvas->size(), QSize(1200, 900));
        QVERIFY(view->Info->text().contains(QStringLiteral("1200×900 · 100 %")));
        // Larger than the window: its middle is shown.
        for (QScrollBar *bar : {view->Area->horizontalScrollBar(), view->Area->verticalScrollBar()}) {
            QVERIFY(bar->maximum() > 0);
            QCOMPARE(bar->value(), (bar->minimum() + bar->maximum()) / 2);
        }

        for (const QKeySequence &key : std::as_const(keys))
            QTest::keySequence(view, key);
        if (wheel) {
            const QPointF at = QPointF(view->Area->viewport()->rect().center());
            QWheelEvent turn(at, view->Area->viewport()->mapToGlobal(at), {}, QPoint(0, 120 * wheel), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view->Area->viewport(), &turn);
        }

        QCOMPARE(view->isVisible(), open);
        QCOMPARE(view->isFullScreen(), fullScreen);
        QCOMPARE(overview.List->currentIndex().row(), row);
        QCOMPARE(view->Path(), model.PathOf(model.At(row)));
        const QSize picture = view->Canvas->Image().size();
        if (zoom < 0) {
            QVERIFY(view->Fitted());
            const QSize room = view->Area->maximumViewportSize();
            const QSize drawn = view->Canvas->size();
            QVERIFY2(drawn.width() <= room.width() && drawn.height() <= room.height()
                         && (drawn.width() >= room.width() - 1 || drawn.height() >= room.height() - 1),
                     qPrintable(QStringLiteral("%1×%2 in %3×%4")
                                    .arg(drawn.width())
                                    .arg(drawn.height())
                                    .arg(room.width())
                                    .arg(room.height())));
        } else {
            QVERIFY(qAbs(view->Zoom() - zoom) < 1e-9);
            QCOMPARE(view->Canvas->size(), QSize(qRound(picture.width() * zoom), qRound(picture.height() * zoom)));
        }
    }

    // "Zeitraffer erstellen…": the selected pictures or a time range, only
    // whole ones (and those without a journal line), oldest first; the film
    // is written by bravelko-zeitraffer beside the progress bar and the
    // window says so.
    void film()
    {
        TOverview overview(m_folder);
        overview.FilmProgram = QStringLiteral(BRAVELKO_ZEITRAFFER_PATH);
        PictureModel &model = *overview.Model();
        TFilmDialog chosen(model, {Odd, QStringLiteral("Kamera_5.jpg"), QStringLiteral("Kamera_9.jpg")});
        QVERIFY(chosen.Selected->isChecked());
        QCOMPARE(chosen.Pictures(), (QStringList{model.PathOf(model.At(2)), model.PathOf(model.At(0))}));
        TFilmDialog range(model, {});
        QVERIFY(!range.Selected->isEnabled() && range.Range->isChecked());
        QCOMPARE(range.Pictures().size(), 3);
        range.From->setDateTime(QDateTime::fromSecsSinceEpoch(Start + 5));
        range.To->setDateTime(QDateTime::fromSecsSinceEpoch(Start + 25));
        QCOMPARE(range.Pictures(), QStringList{model.PathOf(model.At(2))});
        range.Fps->setValue(4);
        range.Size->setCurrentIndex(1);
        QCOMPARE(range.Options().fps, 4);
        QCOMPARE(range.Options().size, QSize(320, 240));

        QSignalSpy done(&overview, &TOverview::filmDone);
        const QString film = m_folder + QStringLiteral("/Zeitraffer.mp4");
        overview.StartFilm(film, chosen.Pictures(), range.Options());
        QVERIFY(!overview.Film->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
        const FilmResult r = done.at(0).at(0).value<FilmResult>();
        QCOMPARE(r.outcome, FilmResult::Written);
        QCOMPARE(r.frames, 2);
        QVERIFY(QFileInfo(film).size() > 0);
        QVERIFY2(overview.Message->text().contains(QStringLiteral("geschrieben: 2 Bilder, 320×240")),
                 qPrintable(overview.Message->text()));
        QVERIFY(overview.Film->isEnabled());
        // A film replaces no file: the next one is offered a free name.
        const TFilmDialog next(model, {});
        QCOMPARE(next.FileName->text(), m_folder + QStringLiteral("/Zeitraffer_2.mp4"));
    }

    // The film dialog says how many of the chosen pictures go into the
    // film and why the others do not, and its choice gives those.
    void filmTally_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("going");
        const QString five = QStringLiteral("Kamera_5.jpg"), nine = QStringLiteral("Kamera_9.jpg"),
                      one = QStringLiteral("Kamera_1.jpg"), noise = QStringLiteral("Kamera_21.jpg");
        QTest::newRow("gemischt") << QStringList{Odd, five, nine, noise}
                                  << QStringLiteral(
                                         "Ausgewählte Bilder (4): 2 ganze Bilder gehen in den Film, 2 nicht "
                                         "(abgeschnitten oder kein JPEG)")
                                  << 2;
        QTest::newRow("nur ganze") << QStringList{Odd, nine}
                                   << QStringLiteral("Ausgewählte Bilder (2): 2 ganze Bilder gehen in den Film") << 2;
        QTest::newRow("mit einem ohne Journal") << QStringList{nine, one}
                                                << QStringLiteral(
                                                       "Ausgewählte Bilder (2): 1 ganzes Bild und 1 ohne Journal (beim "
                                                       "Erstellen geprüft) gehen in den Film")
                                                << 2;
        QTest::newRow("keines") << QStringList{five, noise}
                                << QStringLiteral(
                                       "Ausgewählte Bilder (2): keines geht in den Film (abgeschnitten oder "
                                       "kein JPEG)")
                                << 0;
        QTest::newRow("Zeitraum") << QStringList{}
                                  << QStringLiteral(
                                         "Zeitraum (5 Bilder): 2 ganze Bilder und 1 ohne Journal (beim "
                                         "Erstellen geprüft) gehen in den Film, 2 nicht (abgeschnitten oder "
                                         "kein JPEG)")
                                  << 3;
    }

    void filmTally()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, says);
        QFETCH(int, going);
        writeFile(m_folder + QStringLiteral("/Kamera_21.jpg"), "CAM_", Start + 41);
        appendJournal(m_folder, journalLine(QStringLiteral("Kamera_21.jpg"), 4, decode::Verdict::NotJpeg, Start + 41));
        PictureModel model(m_folder);
        TFilmDialog dialog(model, selected);
        QCOMPARE(dialog.Tally->text(), says);
        QCOMPARE(dialog.Pictures().size(), going);
        if (selected.isEmpty()) {
            // A narrower time range: the words follow.
            dialog.From->setDateTime(QDateTime::fromSecsSinceEpoch(Start + 5));
            dialog.To->setDateTime(QDateTime::fromSecsSinceEpoch(Start + 25));
            QCOMPARE(dialog.Tally->text(),
                     QStringLiteral("Zeitraum (2 Bilder): 1 ganzes Bild geht in den Film, 1 nicht "
                                    "(abgeschnitten)"));
        } else {
            dialog.Range->setChecked(true);
            QVERIFY(dialog.Tally->text().startsWith(QStringLiteral("Zeitraum (5 Bilder): ")));
        }
    }

    // "Abbrechen" ends the film's program, and so does closing the window:
    // no film, nothing half-written beside it. A program deaf to SIGTERM is
    // killed after StopMs, and its unfinished file taken away.
    void filmStopped_data()
    {
        QTest::addColumn<bool>("deaf");
        QTest::addColumn<bool>("close");
        QTest::newRow("Abbrechen") << false << false;
        QTest::newRow("Abbrechen, taub") << true << false;
        QTest::newRow("Fenster zu") << false << true;
    }

    void filmStopped()
    {
        QFETCH(bool, deaf);
        QFETCH(bool, close);
        QTemporaryDir tools;
        auto overview = std::make_unique<TOverview>(m_folder);
        overview->FilmProgram = QStringLiteral(BRAVELKO_ZEITRAFFER_PATH);
        if (deaf) {
            // Writes an unfinished film under a temporary name, as the tool
            // does where the folder takes no nameless files, then sleeps
            // through SIGTERM.
            overview->FilmProgram = tools.filePath(QStringLiteral("taub"));
            writeFile(overview->FilmProgram,
                      "#!/bin/sh\ntrap '' TERM\nfor last; do :; done\n"
                      ": > \"$(dirname \"$last\")/.bravelko-$$-0.tmp\"\necho 1/400\nexec sleep 60\n",
                      std::time(nullptr));
            QVERIFY(QFile::setPermissions(overview->FilmProgram, QFile::ReadOwner | QFile::ExeOwner));
        }
        const QStringList before = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
        QSignalSpy done(overview.get(), &TOverview::filmDone);
        const QString film = m_folder + QStringLiteral("/Zeitraffer.mp4");
        // 400 frames at 1920 × 1080 take a while.
        const QStringList pictures(400, overview->Model()->PathOf(overview->Model()->At(0)));
        TFilmJob *job = overview->StartFilm(film, pictures, FilmOptions{10, QSize(1920, 1080)});
        QTRY_VERIFY_WITH_TIMEOUT(job->Progress->value() >= 1, 20000);
        // The tool's own unfinished film has no name here (a nameless file).
        if (deaf)
            QTRY_VERIFY(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).size() > before.size());
        // How the program ended: killed (after StopMs) or on its own, at
        // SIGTERM.
        auto *process = job->findChild<QProcess *>();
        QVERIFY(process);
        bool ended = false, killed = false;
        connect(process, &QProcess::finished, this, [&ended, &killed](int code, QProcess::ExitStatus status) {
            ended = true;
            killed = status == QProcess::CrashExit && code == SIGKILL;
        });
        QElapsedTimer clock;
        clock.start();
        if (close) {
            overview.reset();
            QVERIFY(ended && !killed);
        } else {
            // Its button "Abbrechen", as clicked.
            auto *button = job->Progress->findChild<QPushButton *>();
            QVERIFY(button && button->text() == QStringLiteral("Abbrechen"));
            button->click();
            QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, TFilmJob::StopMs + 10000);
            QCOMPARE(done.at(0).at(0).value<FilmResult>().outcome, FilmResult::Cancelled);
            QCOMPARE(overview->Message->text(),
                     QStringLiteral("Zeitraffer %1 abgebrochen, kein Film geschrieben").arg(film));
            QVERIFY(overview->Film->isEnabled());
            QVERIFY(ended);
            QCOMPARE(killed, deaf);
            // Never before its time.
            if (deaf)
                QVERIFY2(clock.elapsed() >= TFilmJob::StopMs, qPrintable(QString::number(clock.elapsed())));
        }
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), before);
    }

    // A film that does not come about is told in the window and in a box
    // beside it, naming the film and why: the tool's own message, or what
    // became of the program; nothing is left in the folder.
    void filmFails_data()
    {
        QTest::addColumn<QString>("film");       // in the picture folder
        QTest::addColumn<QByteArray>("program"); // a script of its own; empty: the tool
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("says");
        QTest::newRow("Ordner fehlt") << QStringLiteral("fehlt/Zeitraffer.mp4") << QByteArray() << true
                                      << QStringLiteral("fehlt/Zeitraffer.mp4 nicht geschrieben: ");
        QTest::newRow("Programm fehlt") << QStringLiteral("Zeitraffer.mp4") << QByteArray("-") << true
                                        << QStringLiteral("lässt sich nicht starten: die Datei gibt es nicht");
        QTest::newRow("nicht ausführbar") << QStringLiteral("Zeitraffer.mp4") << QByteArray("#!/bin/sh\n") << false
                                          << QStringLiteral("lässt sich nicht starten: die Datei ist nicht ausführbar");
        QTest::newRow("Absturz") << QStringLiteral("Zeitraffer.mp4") << QByteArray("#!/bin/sh\nkill -KILL $$\n") << true
                                 << QStringLiteral("zeitraffer ist abgestürzt (Signal 9, ");
        QTest::newRow("ohne Meldung") << QStringLiteral("Zeitraffer.mp4")
                                      << QByteArray("#!/bin/sh\necho Unsinn >&2\nexit 1\n") << true
                                      << QStringLiteral("zeitraffer endete mit Status 1 ohne Meldung");
    }

    void filmFails()
    {
        QFETCH(QString, film);
        QFETCH(QByteArray, program);
        QFETCH(bool, executable);
        QFETCH(QString, says);
        QTemporaryDir tools;
        TOverview overview(m_folder);
        overview.FilmProgram = QStringLiteral(BRAVELKO_ZEITRAFFER_PATH);
        if (!program.isEmpty()) {
            overview.FilmProgram = tools.filePath(QStringLiteral("bravelko-zeitraffer"));
            if (program != "-") {
                writeFile(overview.FilmProgram, program, std::time(nullptr));
                if (executable)
                    QVERIFY(QFile::setPermissions(overview.FilmProgram, QFile::ReadOwner | QFile::ExeOwner));
            }
        }
        const QStringList before = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
        QSignalSpy done(&overview, &TOverview::filmDone);
        const QString path = m_folder + QLatin1Char('/') + film;
        overview.StartFilm(path, {overview.Model()->PathOf(overview.Model()->At(0))}, FilmOptions{});
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
        const FilmResult r = done.at(0).at(0).value<FilmResult>();
        QCOMPARE(r.outcome, FilmResult::Failed);
        QVERIFY2(r.message.startsWith(QStringLiteral("Film %1 nicht geschrieben: ").arg(path)), qPrintable(r.message));
        QVERIFY2(r.message.contains(says), qPrintable(r.message));
        if (!program.isEmpty())
            QVERIFY2(r.message.contains(overview.FilmProgram), qPrintable(r.message));
        QCOMPARE(overview.Message->text(), r.message);
        const auto boxes = overview.findChildren<QMessageBox *>();
        QVERIFY(std::any_of(boxes.begin(), boxes.end(), [&](QMessageBox *b) { return b->text() == r.message; }));
        QVERIFY(overview.Film->isEnabled());
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), before);
    }

    // The block coming in on the live line: decoded as far as it came (the
    // rest grey), at most every IntervalMs and only for new bytes, never
    // after its end marker; nothing in binary mode or when turned off; the
    // choice is remembered.
    void arrivingPicture()
    {
        // The tick count on a number of the test's own, so that "too soon"
        // and "a while later" are the test's to say.
        std::uint32_t tick = 50000;
        platform::TickSource realTicks = platform::SetTickSource([&tick] { return tick; });
        const auto restoreTicks = qScopeGuard([&realTicks] { platform::SetTickSource(std::move(realTicks)); });
        // A decode's picture, handed back to this thread, has come.
        const auto decodeDone = [](ArrivingPicture &a) {
            a.WaitForDone();
            QCoreApplication::sendPostedEvents();
        };
        ArrivingPicture arriving;
        QVERIFY(!arriving.Enabled());
        arriving.SetEnabled(true);
        QVERIFY(ArrivingPicture::Remembered());
        QSignalSpy partial(&arriving, &ArrivingPicture::Partial);
        // As the window offers it: after the live scan of the text, with
        // where the block the scan is inside of starts.
        decode::ScanProgress progress;
        quint64 scannedEdits = 0;
        const auto offer = [&](std::string_view text, bool hex, quint64 edits) {
            if (edits != scannedEdits) {
                progress.Reset();
                scannedEdits = edits;
            }
            decode::ScanBlocks(text, hex ? decode::ScanMode::LiveHex : decode::ScanMode::LiveRaw,
                               decode::PlacedBlockSink([](std::string_view, const decode::TextPlace &) {}), progress);
            arriving.Offer(text, hex, edits, progress.OpenBlock());
        };
        fixtures::JpegOptions o;
        o.width = 64;
        o.height = 64;
        const QByteArray jpeg = fixtures::EncodeJpeg(o);
        auto hex = [&jpeg](qsizetype from, qsizetype to) {
            std::string text;
            for (qsizetype i = from; i < to; ++i)
                text += QByteArray(1, jpeg[i]).toHex(' ').toUpper().toStdString() + ' ';
            return text;
        };
        // Into the coded data, past its first rows.
        const qsizetype scan = fixtures::FindMarker(jpeg, 0xDA);
        QVERIFY(scan > 0);
        const qsizetype half = scan + (jpeg.size() - scan) * 2 / 5;
        // A block cut short by a new start marker: the newer block is shown.
        std::string text = "Rauschen CAM_B\r\n" + hex(0, 20) + "CAM_B\r\n" + hex(0, half);
        offer(text, true, 1);
        QTRY_COMPARE(partial.count(), 1);
        const JpegDecodeResult first = partial.at(0).at(0).value<JpegDecodeResult>();
        QCOMPARE(first.image.size(), QSize(64, 64));
        QVERIFY(fixtures::Near(first.image.pixel(32, 2), Qt::red));
        QVERIFY(fixtures::Near(first.image.pixel(32, 62), QColor(128, 128, 128)));
        QCOMPARE(partial.at(0).at(1).value<std::size_t>(), text.rfind("CAM_B"));
        QVERIFY2(arriving.Note().startsWith(QStringLiteral("Bild kommt: %1 B,").arg(half)),
                 qPrintable(arriving.Note()));

        // No new bytes, or new ones too soon: no decode.
        offer(text, true, 1);
        text += hex(half, half + 10);
        offer(text, true, 1);
        decodeDone(arriving);
        QCOMPARE(partial.count(), 1);
        tick += ArrivingPicture::IntervalMs;
        offer(text, true, 1);
        QTRY_COMPARE(partial.count(), 2);

        // A decode under way when the end marker comes is not shown.
        tick += ArrivingPicture::IntervalMs;
        text += hex(half + 10, half + 20);
        offer(text, true, 1);
        text += hex(half + 20, jpeg.size()) + "CAM_E";
        offer(text, true, 1);
        QVERIFY(arriving.Note().isEmpty());
        decodeDone(arriving);
        QCOMPARE(partial.count(), 2);

        // Another text (edit count), binary mode, turned off: nothing.
        tick += ArrivingPicture::IntervalMs;
        const std::string fresh = "CAM_B\r\n" + hex(0, half);
        offer(fresh, false, 2);
        QVERIFY(arriving.Note().isEmpty());
        offer(fresh, true, 2);
        QVERIFY(!arriving.Note().isEmpty());
        arriving.SetEnabled(false);
        QVERIFY(!ArrivingPicture::Remembered());
        offer(fresh + hex(half, half + 5), true, 2);
        QVERIFY(arriving.Note().isEmpty());
        // Turned off while a decode ran: that one is not shown either.
        decodeDone(arriving);
        QCOMPARE(partial.count(), 2);
    }
};

QTEST_MAIN(TestOverview)
#include "test_overview.moc"
