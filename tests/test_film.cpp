// The time-lapse film, read back by FFmpeg's own programs: frames, size and
// duration, a frame's colours, the journal's order, cancelling, and the
// command-line tool; what it refuses, leaves out and never writes through,
// and how it stops.

#include "FileSizeLimit.h"
#include "JpegFixtures.h"

#include "decode/files/Journal.h"
#include "decode/files/PendingFile.h"
#include "timelapse/Film.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <ctime>

#include <sys/stat.h>

namespace {

constexpr std::time_t Start = 1'700'000'000;

// Colours of picture i: the upper and the lower half.
QColor topOf(int i)
{
    return QColor::fromHsv((i * 37) % 360, 255, 230);
}
QColor bottomOf(int i)
{
    return QColor::fromHsv((i * 37 + 180) % 360, 255, 120);
}

// `count` pictures, the even ones 320 x 240, the odd ones 160 x 160; their
// names run against their journal times, so name order is the reverse of
// time order.
QStringList makePictures(const QString &folder, int count)
{
    std::string journal = decode::JournalHeader();
    QStringList inTimeOrder;
    for (int i = 0; i < count; ++i) {
        fixtures::JpegOptions o;
        o.width = i % 2 ? 160 : 320;
        o.height = i % 2 ? 160 : 240;
        o.top = topOf(i);
        o.bottom = bottomOf(i);
        const QByteArray jpeg = fixtures::EncodeJpeg(o);
        const QString name = QStringLiteral("Kamera_%1.jpg").arg(9000 - i);
        QFile f(folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size())
            return {};
        decode::JournalEntry e;
        e.fileName = name.toStdString();
        e.size = std::uint64_t(jpeg.size());
        e.verdict.verdict = decode::Verdict::Picture;
        journal += decode::JournalLine(e, Start + i);
        inTimeOrder << folder + QLatin1Char('/') + name;
    }
    // One cut short: it stays out of a film of the folder.
    const QByteArray cut = fixtures::EncodeJpeg().left(100);
    QFile c(folder + QStringLiteral("/Kamera_1.jpg"));
    if (!c.open(QIODevice::WriteOnly) || c.write(cut) != cut.size())
        return {};
    decode::JournalEntry e;
    e.fileName = "Kamera_1.jpg";
    e.size = std::uint64_t(cut.size());
    e.verdict.verdict = decode::Verdict::Cut;
    journal += decode::JournalLine(e, Start + count);
    QFile j(folder + QStringLiteral("/Bilder.tsv"));
    if (!j.open(QIODevice::WriteOnly) || j.write(journal.data(), qint64(journal.size())) != qint64(journal.size()))
        return {};
    return inTimeOrder;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Picture i of `size`: its halves topOf(i) and bottomOf(i).
QByteArray pictureOf(QSize size, int i)
{
    fixtures::JpegOptions o;
    o.width = size.width();
    o.height = size.height();
    o.top = topOf(i);
    o.bottom = bottomOf(i);
    return fixtures::EncodeJpeg(o);
}

// Every name in a folder, hidden ones and those of any kind too, sorted.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// A folder "Bilder" in `dir` with one 320 x 240 picture and a list of it
// `count` times; the list's path.
QString makeList(const QString &dir, int count)
{
    const QString folder = dir + QStringLiteral("/Bilder");
    const QString picture = folder + QStringLiteral("/Bild.jpg");
    QString list = folder + QStringLiteral("/liste");
    if (!QDir().mkpath(folder) || !writeBytes(picture, pictureOf(QSize(320, 240), 0))
        || !writeBytes(list, FilmListBytes(QStringList(count, picture))))
        return {};
    return list;
}

// The film tool in a process of its own as a test runs it; killed when it
// has not ended within two minutes (a wait on a FIFO would never end by
// itself).
struct ToolRun {
    bool ended = false;
    QProcess::ExitStatus exit = QProcess::CrashExit;
    int status = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun runProcess(const QString &program, const QStringList &args,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.closeWriteChannel();
    ToolRun r;
    r.ended = p.waitForFinished(120000);
    if (!r.ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    r.exit = p.exitStatus();
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ToolRun runTool(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return runProcess(QStringLiteral(BRAVELKO_ZEITRAFFER_PATH), args, env);
}

// The environment of a process whose folders take no nameless files (as on
// FAT): open() refuses O_TMPFILE in it.
QProcessEnvironment withoutNamelessFiles()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NO_NAMELESS_FILES_PATH));
    // Under AddressSanitizer the shim loads before its runtime.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan + (asan.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("verify_asan_link_order=0"));
    return env;
}

// Reads the process's standard output into `out` until it holds `line`.
bool waitForLine(QProcess &p, const QByteArray &line, QByteArray &out)
{
    while (!out.contains(line)) {
        if (!p.waitForReadyRead(120000))
            return false;
        out += p.readAllStandardOutput();
    }
    return true;
}

// Whether process `pid` has a handler of its own for `signal` (its status
// in /proc).
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:"))
            continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && ((mask >> (signal - 1)) & 1);
    }
    return false;
}

QString run(const QString &program, const QStringList &args, int *status = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return QStringLiteral("(hängt)");
    if (status)
        *status = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

class TestFilm : public QObject {
    Q_OBJECT

    QString m_ffprobe;
    QString m_ffmpeg;

    // "key=value" lines of ffprobe on the film's video stream.
    QString probe(const QString &film)
    {
        return run(m_ffprobe,
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                    QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                    QStringLiteral("stream=codec_name,width,height,nb_read_frames:format=duration"),
                    QStringLiteral("-of"), QStringLiteral("default=nw=1"), film});
    }

    // Frame n of the film as ffmpeg decodes it.
    QImage frame(const QString &film, int n, QSize size)
    {
        QProcess p;
        p.start(m_ffmpeg,
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), film, QStringLiteral("-vf"),
                 QStringLiteral("select=eq(n\\,%1)").arg(n), QStringLiteral("-frames:v"), QStringLiteral("1"),
                 QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                 QStringLiteral("-")});
        if (!p.waitForFinished(60000))
            return {};
        const QByteArray rgb = p.readAllStandardOutput();
        if (rgb.size() != qsizetype(size.width()) * size.height() * 3)
            return {};
        return QImage(reinterpret_cast<const uchar *>(rgb.constData()), size.width(), size.height(), size.width() * 3,
                      QImage::Format_RGB888)
            .copy();
    }

private slots:
    void initTestCase()
    {
        m_ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        m_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (m_ffprobe.isEmpty() || m_ffmpeg.isEmpty())
            QSKIP("ffprobe/ffmpeg fehlen (Paket ffmpeg: tools/install-deps.sh test)");
    }

    // The folder's pictures in the journal's order (not the names'), the
    // cut one left out; 100 pictures of two sizes at 10 a second are a
    // film of 100 frames, 320 x 240, 10 s; frames show their pictures,
    // the square ones padded with black at the sides.
    void film_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("codec");
        QTest::newRow("MP4") << QStringLiteral("film.mp4") << QStringLiteral("h264");
        QTest::newRow("WebM") << QStringLiteral("film.webm") << QStringLiteral("vp9");
    }

    void film()
    {
        QFETCH(QString, name);
        QFETCH(QString, codec);
        QTemporaryDir dir;
        const QStringList made = makePictures(dir.path(), 100);
        QCOMPARE(made.size(), 100);
        QString error;
        const QStringList pictures = FilmPictures({dir.path()}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(pictures, made);

        const QString film = dir.filePath(name);
        int calls = 0;
        const FilmResult r = WriteFilm(film, pictures, FilmOptions{}, [&](int done, int total) {
            ++calls;
            return done <= total;
        });
        QVERIFY2(r.outcome == FilmResult::Written, qPrintable(r.message));
        QCOMPARE(r.frames, 100);
        QCOMPARE(r.size, QSize(320, 240));
        QCOMPARE(calls, 101);
        const QString facts = probe(film);
        QVERIFY2(facts.contains(QStringLiteral("codec_name=") + codec + QLatin1Char('\n')), qPrintable(facts));
        QVERIFY2(facts.contains(QStringLiteral("width=320\n")) && facts.contains(QStringLiteral("height=240\n")),
                 qPrintable(facts));
        QVERIFY2(facts.contains(QStringLiteral("nb_read_frames=100\n")), qPrintable(facts));
        const qsizetype at = facts.indexOf(QStringLiteral("duration="));
        QVERIFY2(at >= 0, qPrintable(facts));
        QVERIFY2(qAbs(facts.mid(at + 9).section(QLatin1Char('\n'), 0, 0).toDouble() - 10.0) < 0.15, qPrintable(facts));

        for (int n : {0, 41, 99}) {
            const QImage f = frame(film, n, QSize(320, 240));
            QVERIFY2(!f.isNull(), qPrintable(QString::number(n)));
            const int tolerance = 40;
            QVERIFY2(fixtures::Near(f.pixel(160, 40), topOf(n), tolerance), qPrintable(QString::number(n)));
            QVERIFY2(fixtures::Near(f.pixel(160, 200), bottomOf(n), tolerance), qPrintable(QString::number(n)));
            if (n % 2) // 160 x 160 scaled to 240 x 240 between black bars
                QVERIFY(fixtures::Near(f.pixel(15, 120), Qt::black, tolerance)
                        && fixtures::Near(f.pixel(305, 120), Qt::black, tolerance));
            else
                QVERIFY(fixtures::Near(f.pixel(15, 40), topOf(n), tolerance));
        }
    }

    // Cancelled halfway, or failing, a film leaves nothing: neither under
    // its name nor under the name it was written under.
    void cancelLeavesNothing()
    {
        QTemporaryDir dir;
        const QStringList pictures = makePictures(dir.path(), 20);
        const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        const QString film = dir.filePath(QStringLiteral("film.mp4"));
        const FilmResult r = WriteFilm(film, pictures, FilmOptions{5, QSize(160, 120)},
                                       [](int done, int) { return done < 10; });
        QCOMPARE(r.outcome, FilmResult::Cancelled);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);

        const FilmResult none = WriteFilm(film, {dir.filePath(QStringLiteral("Bilder.tsv"))}, FilmOptions{});
        QCOMPARE(none.outcome, FilmResult::Failed);
        QVERIFY2(none.message.contains(QStringLiteral("film.mp4")), qPrintable(none.message));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
        QString error;
        QVERIFY(FilmPictures({dir.filePath(QStringLiteral("fehlt"))}, &error).isEmpty());
        QVERIFY2(error.contains(QStringLiteral("fehlt")), qPrintable(error));
    }

    // The tool: a film of a folder at a size of its own; what was wrong in
    // a call is said in German with status 2.
    void tool_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("Film") << QStringList{QStringLiteral("--fps"), QStringLiteral("5"), QStringLiteral("--size"),
                                             QStringLiteral("200x150")}
                              << 0 << QStringLiteral("10 Bilder, 200×150, 5 Bilder/s");
        QTest::newRow("fps") << QStringList{QStringLiteral("--fps"), QStringLiteral("null")} << 2
                             << QStringLiteral("--fps null");
        QTest::newRow("Größe") << QStringList{QStringLiteral("--size"), QStringLiteral("groß")} << 2
                               << QStringLiteral("--size groß");
    }

    void tool()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QCOMPARE(makePictures(dir.path(), 10).size(), 10);
        const QString film = dir.filePath(QStringLiteral("zeit.mp4"));
        int exit = -1;
        const QString out = run(QStringLiteral(BRAVELKO_ZEITRAFFER_PATH),
                                QStringList{film} + args + QStringList{dir.path()}, &exit);
        QVERIFY2(out.contains(says), qPrintable(out));
        QCOMPARE(exit, status);
        QCOMPARE(QFile::exists(film), status == 0);
        if (status == 0) {
            const QString facts = probe(film);
            QVERIFY2(facts.contains(QStringLiteral("nb_read_frames=10\n"))
                         && facts.contains(QStringLiteral("width=200\n")),
                     qPrintable(facts));
        }
    }

    // The window's way: pictures on standard input, NUL after each, taken
    // in their order and not the journal's (here the reverse of it), a name
    // with a line end among them; "N/M" before each picture and at the end,
    // then the film's figures; the film's name after "--".
    void toolList()
    {
        QTemporaryDir dir;
        QStringList pictures = makePictures(dir.path(), 6);
        QCOMPARE(pictures.size(), 6);
        std::reverse(pictures.begin(), pictures.end());
        const QString odd = dir.filePath(QStringLiteral("Bild\nmit\tZeichen.jpg"));
        QVERIFY(QFile::copy(pictures.at(0), odd));
        pictures << odd << dir.filePath(QStringLiteral("fehlt.jpg"));
        const QString film = dir.filePath(QStringLiteral("--liste.webm"));
        QProcess p;
        p.start(QStringLiteral(BRAVELKO_ZEITRAFFER_PATH), {QStringLiteral("--fortschritt"), QStringLiteral("--liste"),
                                                           QStringLiteral("-"), QStringLiteral("--"), film});
        p.write(FilmListBytes(pictures));
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(120000));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 3); // one that is not there
        QVERIFY2(err.contains("7 Bilder, 320×240, 10 Bilder/s, 1 nicht lesbare übergangen"), err.constData());
        QByteArray expected;
        for (int i = 0; i <= 8; ++i)
            expected += FilmProgressLine(i, 8);
        FilmResult r;
        r.frames = 7;
        r.skipped = 1;
        r.size = QSize(320, 240);
        expected += FilmDoneLine(r);
        QCOMPARE(p.readAllStandardOutput(), expected);
        const FilmReport done = ParseFilmLine(QByteArrayView(FilmDoneLine(r)).chopped(1));
        QCOMPARE(done.kind, FilmReport::Done);
        QCOMPARE(done.result.frames, 7);
        QCOMPARE(done.result.skipped, 1);
        QCOMPARE(done.result.size, QSize(320, 240));
        const FilmReport step = ParseFilmLine("3/8");
        QVERIFY(step.kind == FilmReport::Progress && step.done == 3 && step.total == 8);
        QCOMPARE(ParseFilmLine("fertig 7 x 320x240").kind, FilmReport::None);
        QCOMPARE(ParseFilmList(FilmListBytes(pictures)), pictures);
        // Frame 0 is the newest picture, frame 6 the copy of it.
        for (int n : {0, 5, 6}) {
            const int picture = n == 6 ? 5 : 5 - n;
            const QImage f = frame(film, n, QSize(320, 240));
            QVERIFY2(!f.isNull(), qPrintable(QString::number(n)));
            QVERIFY2(fixtures::Near(f.pixel(160, 40), topOf(picture), 40), qPrintable(QString::number(n)));
        }
    }

    // Symbolic links planted at every name a film writer of the tool's
    // process id could take, the old ".NAME.teil-PID" and the first
    // temporaries of PendingFile, pointing at another file: the film is
    // written, that file and the links stay as they were, the film is a
    // file of its own. While it is written the folder shows no name of it
    // at all, or (without nameless files) a temporary file past the links.
    void planted_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("namenlose Datei") << false;
        QTest::newRow("ohne namenlose Dateien") << true;
    }

    void planted()
    {
        QFETCH(bool, named);
        QTemporaryDir dir;
        const QString list = makeList(dir.path(), 60);
        QVERIFY(!list.isEmpty());
        const QString out = dir.filePath(QStringLiteral("Film"));
        const QString victim = dir.filePath(QStringLiteral("fremd.txt"));
        QVERIFY(QDir().mkpath(out) && writeBytes(victim, "fremd\n"));
        const QString film = out + QStringLiteral("/zeit.mp4");
        // sh plants the links for its own process id, which the tool keeps
        // (exec).
        const QString plant = QStringLiteral(
            "out=$1; victim=$2; shift 2\n"
            "ln -s \"$victim\" \"$out/.zeit.mp4.teil-$$\" || exit 99\n"
            "i=0; while [ $i -lt 10 ]; do ln -s \"$victim\" \"$out/.bravelko-$$-$i.tmp\" || exit 99; i=$((i+1)); done\n"
            "exec \"$@\"\n");
        QProcess p;
        if (named)
            p.setProcessEnvironment(withoutNamelessFiles());
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), plant, QStringLiteral("sh"), out, victim,
                 QStringLiteral(BRAVELKO_ZEITRAFFER_PATH), QStringLiteral("--fortschritt"), QStringLiteral("--size"),
                 QStringLiteral("1920x1080"), QStringLiteral("--liste"), list, QStringLiteral("--"), film});
        p.closeWriteChannel();
        QByteArray lines;
        QVERIFY2(waitForLine(p, "1/60\n", lines), p.readAllStandardError().constData());
        const qint64 pid = p.processId();
        QStringList planted{QStringLiteral(".zeit.mp4.teil-%1").arg(pid)};
        for (int i = 0; i < 10; ++i)
            planted << QStringLiteral(".bravelko-%1-%2.tmp").arg(pid).arg(i);
        const QString temporary = QStringLiteral(".bravelko-%1-10.tmp").arg(pid);
        if (named) {
            QCOMPARE(namesIn(out), sorted(planted + QStringList{temporary}));
            const QFileInfo own(out + QLatin1Char('/') + temporary);
            QVERIFY(own.isFile() && !own.isSymLink());
        } else {
            QCOMPARE(namesIn(out), sorted(planted));
        }
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardError().constData());
        QCOMPARE(readBytes(victim), QByteArray("fremd\n"));
        for (const QString &name : planted)
            QCOMPARE(QFileInfo(out + QLatin1Char('/') + name).symLinkTarget(), victim);
        QVERIFY(QFileInfo(film).isFile() && !QFileInfo(film).isSymLink());
        QCOMPARE(namesIn(out), sorted(planted + QStringList{QStringLiteral("zeit.mp4")}));
        const QString facts = probe(film);
        QVERIFY2(facts.contains(QStringLiteral("nb_read_frames=60\n")), qPrintable(facts));
    }

    // What can't become the film is told at once, in German, before any
    // picture is read (no progress line): a name that is taken (a film, a
    // link to another file, a link to nothing, a folder) is never replaced;
    // a folder that is missing, a path through a file, a read-only folder.
    // Nothing in the folder changes.
    void refusedAtOnce_data()
    {
        QTest::addColumn<QString>("film");  // in the output folder
        QTest::addColumn<QString>("there"); // what is there first
        QTest::addColumn<QString>("says");  // after "Film NAME nicht geschrieben: "; %1: the output folder
        const QString taken = QStringLiteral("Datei vorhanden; sie wird nicht ersetzt");
        QTest::newRow("Film vorhanden") << QStringLiteral("zeit.mp4") << QStringLiteral("Datei") << taken;
        QTest::newRow("Verweis auf eine andere Datei")
            << QStringLiteral("zeit.mp4") << QStringLiteral("Verweis") << taken;
        QTest::newRow("Verweis ins Leere")
            << QStringLiteral("zeit.mp4") << QStringLiteral("Verweis ins Leere") << taken;
        QTest::newRow("ein Ordner") << QStringLiteral("zeit.mp4") << QStringLiteral("Ordner")
                                    << QStringLiteral("ist ein Ordner");
        QTest::newRow("Ordner fehlt") << QStringLiteral("fehlt/zeit.mp4") << QString()
                                      << QStringLiteral("Ordner %1/fehlt: Datei oder Ordner nicht vorhanden");
        QTest::newRow("Pfad durch eine Datei") << QStringLiteral("datei/zeit.mp4") << QStringLiteral("datei")
                                               << QStringLiteral("ein Teil des Pfades ist kein Ordner");
        QTest::newRow("nur lesbar") << QStringLiteral("zeit.mp4") << QStringLiteral("nur lesbar")
                                    << QStringLiteral("Ordner %1: Dateisystem nur lesbar");
    }

    void refusedAtOnce()
    {
        QFETCH(QString, film);
        QFETCH(QString, there);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QVERIFY(!makeList(dir.path(), 1).isEmpty());
        const QString picture = dir.filePath(QStringLiteral("Bilder/Bild.jpg"));
        const QString out = dir.filePath(QStringLiteral("Film"));
        const QString victim = dir.filePath(QStringLiteral("fremd.txt"));
        QVERIFY(QDir().mkpath(out) && writeBytes(victim, "fremd\n"));
        const QString path = out + QLatin1Char('/') + film;
        if (there == QLatin1String("Datei"))
            QVERIFY(writeBytes(path, "alt\n"));
        else if (there == QLatin1String("Verweis"))
            QVERIFY(QFile::link(victim, path));
        else if (there == QLatin1String("Verweis ins Leere"))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nirgends")), path));
        else if (there == QLatin1String("Ordner"))
            QVERIFY(QDir().mkpath(path));
        else if (there == QLatin1String("datei"))
            QVERIFY(writeBytes(out + QStringLiteral("/datei"), "alt\n"));
        const QStringList before = namesIn(out);
        const QStringList args{QStringLiteral("--fortschritt"), path, picture, picture};
        ToolRun r;
        if (there == QLatin1String("nur lesbar")) {
            // The folder mounted read-only over itself, for the tool alone
            // (a mount namespace of its own; root writes where modes forbid).
            const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
            if (unshare.isEmpty())
                QSKIP("unshare fehlt (util-linux)");
            r = runProcess(unshare,
                           QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                       QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" "
                                                      "|| exit 99; shift; exec \"$@\""),
                                       QStringLiteral("sh"), out, QStringLiteral(BRAVELKO_ZEITRAFFER_PATH)}
                               + args);
            if (r.ended && r.status == 99)
                QSKIP("kein Einhängen nur lesbar möglich hier");
        } else {
            r = runTool(args);
        }
        QVERIFY(r.ended);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        const QString expected = FilmFailure(path, says.contains(QLatin1String("%1")) ? says.arg(out) : says);
        QVERIFY2(QString::fromLocal8Bit(r.err).contains(expected), r.err.constData());
        QCOMPARE(namesIn(out), before);
        QCOMPARE(readBytes(victim), QByteArray("fremd\n"));
        if (there == QLatin1String("Datei"))
            QCOMPARE(readBytes(path), QByteArray("alt\n"));
        if (there.startsWith(QLatin1String("Verweis")))
            QVERIFY(QFileInfo(path).isSymLink());
    }

    // A FIFO is never waited for: as the list it is refused, as a picture
    // in a list it is left out by name and the film made of the others, as
    // a picture named on the command line it is refused; all at once.
    void fifo_data()
    {
        QTest::addColumn<QString>("as");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // %1: the FIFO
        const QString fifo = QStringLiteral("keine gewöhnliche Datei");
        QTest::newRow("Liste") << QStringLiteral("Liste") << 1 << QStringLiteral("Liste %1 nicht lesbar: ") + fifo;
        QTest::newRow("Bild in der Liste")
            << QStringLiteral("Bild in der Liste") << 3 << QStringLiteral("Bild %1 übergangen: ") + fifo;
        QTest::newRow("Bild") << QStringLiteral("Bild") << 1 << QStringLiteral("%1: ") + fifo;
    }

    void fifo()
    {
        QFETCH(QString, as);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QVERIFY(!makeList(dir.path(), 1).isEmpty());
        const QString picture = dir.filePath(QStringLiteral("Bilder/Bild.jpg"));
        const QString fifo = dir.filePath(QStringLiteral("Bilder/warten.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString film = dir.filePath(QStringLiteral("zeit.mp4"));
        const QString list = dir.filePath(QStringLiteral("liste"));
        QVERIFY(writeBytes(list, FilmListBytes({picture, fifo, picture})));
        QStringList args;
        if (as == QLatin1String("Liste"))
            args = QStringList{QStringLiteral("--liste"), fifo, film};
        else if (as == QLatin1String("Bild in der Liste"))
            args = QStringList{QStringLiteral("--liste"), list, film};
        else
            args = QStringList{film, picture, fifo};
        const ToolRun r = runTool(args);
        QVERIFY2(r.ended, "wartet auf die FIFO");
        QCOMPARE(r.status, status);
        QVERIFY2(QString::fromLocal8Bit(r.err).contains(says.arg(fifo)), r.err.constData());
        QCOMPARE(QFile::exists(film), status == 3);
        if (status == 3) {
            const QString facts = probe(film);
            QVERIFY2(facts.contains(QStringLiteral("nb_read_frames=2\n")), qPrintable(facts));
        }
    }

    // A picture the decoder does not find whole stays out of a film of its
    // folder, told by name, whatever its journal line says or whether it
    // has one; it never sets the film's size, and the film is written of
    // the others.
    void leftOut_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("journaled"); // with a line calling it whole
        QTest::addColumn<QString>("says");
        fixtures::JpegOptions o;
        o.width = 320;
        o.height = 240;
        QTest::newRow("Kopf 9000×5000") << fixtures::WithSize(fixtures::EncodeJpeg(o), 9000, 5000) << false
                                        << QStringLiteral("abgeschnitten (9000×5000)");
        o.width = 640;
        o.height = 480;
        const QByteArray cut = fixtures::EncodeJpeg(o).left(700);
        QTest::newRow("abgeschnitten") << cut << false << QStringLiteral("abgeschnitten (640×480)");
        QTest::newRow("abgeschnitten, laut Journal ganz") << cut << true << QStringLiteral("abgeschnitten (640×480)");
        QTest::newRow("Seite zu lang") << fixtures::WithSize(fixtures::EncodeJpeg(), 20000, 100) << false
                                       << QStringLiteral("20000×100 zu groß (eine Seite höchstens 16384)");
        QTest::newRow("kein JPEG") << QByteArray("kein Bild\n") << false << QStringLiteral("kein JPEG");
    }

    void leftOut()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, journaled);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QCOMPARE(makePictures(dir.path(), 4).size(), 4);
        const QString odd = dir.filePath(QStringLiteral("Kamera_5000.jpg"));
        QVERIFY(writeBytes(odd, bytes));
        if (journaled) {
            decode::JournalEntry e;
            e.fileName = "Kamera_5000.jpg";
            e.size = std::uint64_t(bytes.size());
            e.verdict.verdict = decode::Verdict::Picture;
            const std::string line = decode::JournalLine(e, Start + 2);
            QFile j(dir.filePath(QStringLiteral("Bilder.tsv")));
            QVERIFY(j.open(QIODevice::Append) && j.write(line.data(), qint64(line.size())) == qint64(line.size()));
        }
        QTemporaryDir out;
        const QString film = out.filePath(QStringLiteral("zeit.mp4"));
        const ToolRun r = runTool({QStringLiteral("--fortschritt"), film, dir.path()});
        QVERIFY(r.ended);
        QCOMPARE(r.status, 3);
        QVERIFY2(QString::fromLocal8Bit(r.err).contains(QStringLiteral("Bild %1 übergangen: %2").arg(odd, says)),
                 r.err.constData());
        FilmResult done;
        done.frames = 4;
        done.skipped = 1;
        done.size = QSize(320, 240);
        QVERIFY2(r.out.endsWith(FilmDoneLine(done)), r.out.constData());
        const QString facts = probe(film);
        QVERIFY2(facts.contains(QStringLiteral("nb_read_frames=4\n")) && facts.contains(QStringLiteral("width=320\n"))
                     && facts.contains(QStringLiteral("height=240\n")),
                 qPrintable(facts));
    }

    // Pictures larger than the film are scaled down into it, centred on
    // black: into a size given, and into the largest film when the size
    // comes from the pictures and is larger.
    void scaledDown_data()
    {
        QTest::addColumn<QList<QSize>>("pictures");
        QTest::addColumn<QSize>("given");
        QTest::addColumn<QSize>("film");
        QTest::newRow("2400×1800 in 320×240")
            << QList<QSize>{QSize(2400, 1800), QSize(4000, 2000)} << QSize(320, 240) << QSize(320, 240);
        // 8000 × 240 fitted into 7680 × 4320.
        QTest::newRow("8000×64 ohne Größe")
            << QList<QSize>{QSize(8000, 64), QSize(320, 240)} << QSize() << QSize(MaxFilmWidth, 230);
    }

    void scaledDown()
    {
        QFETCH(QList<QSize>, pictures);
        QFETCH(QSize, given);
        QFETCH(QSize, film);
        QTemporaryDir dir;
        QStringList files;
        for (int i = 0; i < pictures.size(); ++i) {
            files << dir.filePath(QStringLiteral("Bild_%1.jpg").arg(i));
            QVERIFY(writeBytes(files.last(), pictureOf(pictures.at(i), i)));
        }
        const QString name = dir.filePath(QStringLiteral("zeit.mp4"));
        const FilmResult r = WriteFilm(name, files, FilmOptions{10, given});
        QVERIFY2(r.outcome == FilmResult::Written, qPrintable(r.message));
        QCOMPARE(r.size, film);
        QCOMPARE(r.frames, int(pictures.size()));
        const QString facts = probe(name);
        QVERIFY2(facts.contains(QStringLiteral("width=%1\n").arg(film.width()))
                     && facts.contains(QStringLiteral("height=%1\n").arg(film.height())),
                 qPrintable(facts));
        for (int i = 0; i < pictures.size(); ++i) {
            const QImage f = frame(name, i, film);
            QVERIFY2(!f.isNull(), qPrintable(QString::number(i)));
            // Where the picture stands: scaled to fit, centred.
            const QSize fitted = pictures.at(i).scaled(film, Qt::KeepAspectRatio);
            const QRect place(QPoint((film.width() - fitted.width()) / 2, (film.height() - fitted.height()) / 2),
                              fitted);
            const int x = place.center().x();
            QVERIFY2(fixtures::Near(f.pixel(x, place.top() + place.height() / 4), topOf(i), 40),
                     qPrintable(QString::number(i)));
            QVERIFY2(fixtures::Near(f.pixel(x, place.top() + place.height() * 3 / 4), bottomOf(i), 40),
                     qPrintable(QString::number(i)));
            if (place.left() > 8)
                QVERIFY(fixtures::Near(f.pixel(2, place.center().y()), Qt::black, 40));
            if (place.top() > 8)
                QVERIFY(fixtures::Near(f.pixel(x, 2), Qt::black, 40));
        }
    }

    // A disk that fills while the film is written: the system's reason in
    // German, and nothing left, with a nameless file or a temporary one.
    void diskFull_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("namenlose Datei") << false;
        QTest::newRow("ohne namenlose Dateien") << true;
    }

    void diskFull()
    {
        QFETCH(bool, named);
        QTemporaryDir dir;
        const QStringList pictures = makePictures(dir.path(), 60);
        QCOMPARE(pictures.size(), 60);
        QTemporaryDir out;
        const QStringList before = namesIn(out.path());
        decode::detail::UseNamedTemporaries(named);
        FileSizeLimit limit;
        QVERIFY(limit.Impose(2048));
        const FilmResult r = WriteFilm(out.filePath(QStringLiteral("zeit.mp4")), pictures,
                                       FilmOptions{10, QSize(320, 240)});
        limit.Lift();
        decode::detail::UseNamedTemporaries(false);
        QCOMPARE(r.outcome, FilmResult::Failed);
        QCOMPARE(r.message, FilmFailure(out.filePath(QStringLiteral("zeit.mp4")), QStringLiteral("Datei zu groß")));
        QCOMPARE(namesIn(out.path()), before);
    }

    // SIGTERM or SIGINT ends the tool at once, while it encodes or while it
    // waits for its list: status 1, no film, no temporary file. SIGKILL
    // leaves nothing where the folder takes nameless files, and a temporary
    // file where it doesn't, which the next film in the folder takes away.
    void stopped_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("listing"); // stopped while the list is read
        QTest::newRow("SIGTERM beim Film") << int(SIGTERM) << false << false;
        QTest::newRow("SIGINT beim Film") << int(SIGINT) << false << false;
        QTest::newRow("SIGTERM beim Film, ohne namenlose Dateien") << int(SIGTERM) << true << false;
        QTest::newRow("SIGTERM beim Lesen der Liste") << int(SIGTERM) << false << true;
        QTest::newRow("SIGKILL beim Film") << int(SIGKILL) << false << false;
        QTest::newRow("SIGKILL beim Film, ohne namenlose Dateien") << int(SIGKILL) << true << false;
    }

    void stopped()
    {
        QFETCH(int, signal);
        QFETCH(bool, named);
        QFETCH(bool, listing);
        QTemporaryDir dir;
        const QString list = makeList(dir.path(), 200);
        QVERIFY(!list.isEmpty());
        const QString out = dir.filePath(QStringLiteral("Film"));
        QVERIFY(QDir().mkpath(out));
        const QStringList before = namesIn(out);
        const QString film = out + QStringLiteral("/zeit.mp4");
        QProcess p;
        if (named)
            p.setProcessEnvironment(withoutNamelessFiles());
        if (listing) {
            // Standard input stays open: the list never ends.
            p.start(QStringLiteral(BRAVELKO_ZEITRAFFER_PATH),
                    {QStringLiteral("--fortschritt"), QStringLiteral("--liste"), QStringLiteral("-"),
                     QStringLiteral("--"), film});
            QVERIFY(p.waitForStarted());
            p.write(readBytes(list).left(20));
            QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), signal), 60000);
        } else {
            p.start(QStringLiteral(BRAVELKO_ZEITRAFFER_PATH),
                    {QStringLiteral("--fortschritt"), QStringLiteral("--size"), QStringLiteral("1920x1080"),
                     QStringLiteral("--liste"), list, QStringLiteral("--"), film});
            p.closeWriteChannel();
            QByteArray lines;
            QVERIFY2(waitForLine(p, "1/200\n", lines), p.readAllStandardError().constData());
        }
        const qint64 pid = p.processId();
        QCOMPARE(::kill(pid_t(pid), signal), 0);
        QVERIFY(p.waitForFinished(120000));
        if (signal != SIGKILL) {
            const QByteArray err = p.readAllStandardError();
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 1);
            QVERIFY2(err.contains("bravelko-zeitraffer: abgebrochen, kein Film geschrieben\n"), err.constData());
            QCOMPARE(namesIn(out), before);
            return;
        }
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        const QString leftover = QStringLiteral(".bravelko-%1-0.tmp").arg(pid);
        QCOMPARE(namesIn(out), named ? sorted(before + QStringList{leftover}) : before);
        const ToolRun next = runTool(
            {out + QStringLiteral("/neu.mp4"), dir.filePath(QStringLiteral("Bilder/Bild.jpg"))});
        QVERIFY(next.ended);
        QCOMPARE(next.status, 0);
        QCOMPARE(namesIn(out), sorted(before + QStringList{QStringLiteral("neu.mp4")}));
    }
};

QTEST_GUILESS_MAIN(TestFilm)
#include "test_film.moc"
