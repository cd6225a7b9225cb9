// The time-lapse film, read back by FFmpeg's own programs: frames, size and
// duration, a frame's colours, the journal's order, cancelling, and the
// command-line tool.

#include "JpegFixtures.h"

#include "decode/files/Journal.h"
#include "timelapse/Film.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ctime>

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
};

QTEST_GUILESS_MAIN(TestFilm)
#include "test_film.moc"
