// bravelko-convert end to end: run as its own process on files made here.

#include "decode/files/Verdict.h"
#include "platform/core/Ticks.h"

#include "CameraBlocks.h"
#include "ConvertRun.h"
#include "JpegFixtures.h"
#include "TestFiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <set>
#include <signal.h>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const QByteArray S = "CAM_B\r\n";
const QByteArray E = "CAM_E";

// A picture as the camera's hex text: each byte two digits and a space,
// 16 to a line, each line ended by `lineBreak`.
QByteArray hexText(const QByteArray &bytes, const QByteArray &lineBreak = "\r\n")
{
    return HexPayload(bytes, 16).replace("\r\n", lineBreak);
}

const QByteArray &picture()
{
    static const QByteArray jpeg = fixtures::EncodeJpeg({.width = 64, .height = 48});
    return jpeg;
}

// The lines of an output, without the empty one after the last line break.
QList<QByteArray> linesOf(const QByteArray &out)
{
    QList<QByteArray> lines = out.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void writeFile(const QString &name, const QByteArray &content)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), qint64(content.size()));
}

} // namespace

class TestConvert : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void binaryByDefault();
    void hexWithNameAndDir();
    void missingPictureFolderIsMade();
    void neverOverwrites();
    void fileThatCannotBeOpened_data();
    void fileThatCannotBeOpened();
    void pictureThatCannotBeWritten();
    void journalThatIsALink();
    void journalLastLineMended();
    void closedOutputEndsNoConversion();
    void listIntoClosedPipeStops();
    void stoppedBySignal_data();
    void stoppedBySignal();
    void stoppedWhileOutputIsFull_data();
    void stoppedWhileOutputIsFull();
    void zeroBytesDroppedInHexText_data();
    void zeroBytesDroppedInHexText();
    void usageErrors_data();
    void usageErrors();
    void help();
    void verdicts_data();
    void verdicts();
    void mixedRecording_data();
    void mixedRecording();
    void listOffsets_data();
    void listOffsets();
    void listGivesEveryBlockItsOwnName();
    void jsonLines();
    void commandLineConventions();
    void skipExisting();

private:
    QTemporaryDir m_tmp;
    QString m_work;
};

void TestConvert::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY(QFileInfo::exists(QStringLiteral(BRAVELKO_CONVERT_PATH)));
}

void TestConvert::init()
{
    // Every test in a folder of its own, which is the current folder.
    m_work = m_tmp.filePath(QTest::currentTestFunction() + QString(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(QDir().mkpath(m_work));
    QVERIFY(QDir::setCurrent(m_work));
}

void TestConvert::binaryByDefault()
{
    const QByteArray a("\xFF\xD8\x00\x01 CAM_\xFF\xD9", 11);
    writeFile("capture.txt", "CONBA\r" + S + a + E + "\r\n" + S + "zwei" + E + "Rest");
    writeFile("second.bin", S + E);

    const Run r = convert({"capture.txt", "second.bin"});
    // Written all the same, but none is a whole picture.
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.isEmpty(), r.err);
    QStringList names;
    QCOMPARE(PicturesIn(m_work, &names), (QList<QByteArray>{a, "zwei", ""}));
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.size(), 5); // three pictures, the summary, and the final line break
    QCOMPARE(lines[0], (names[0] + " (11 Bytes, abgeschnitten)").toUtf8());
    QCOMPARE(lines[1], (names[1] + " (4 Bytes, kein JPEG)").toUtf8());
    QCOMPARE(lines[2], (names[2] + " (0 Bytes, kein JPEG)").toUtf8());
    QCOMPARE(lines[3], QByteArray("3 Dateien aus 2 Aufnahmen geschrieben: 1 abgeschnitten, 2 kein JPEG"));
    for (const QString &n : names)
        QVERIFY2(QRegularExpression("^Kamera_\\d+\\.jpg$").match(n).hasMatch(), qPrintable(n));
}

void TestConvert::hexWithNameAndDir()
{
    QVERIFY(QDir().mkpath("bilder"));
    writeFile("dump.txt", S + "FF D8 ff d9 \n00 \r" + E + "\n" + S + "01 02\r\n" + E);
    const Run r = convert({"--hex", "--name", "Garten", "--dir", "bilder", "dump.txt"});
    QCOMPARE(r.exitCode, 3);
    QStringList names;
    // The second block's last pair has no space after it and is lost.
    QCOMPARE(PicturesIn(m_work + "/bilder", &names),
             (QList<QByteArray>{QByteArray("\xFF\xD8\xFF\xD9\x00", 5), "\x01"}));
    QVERIFY(names[0].startsWith("Garten_"));
    // FF D8 FF D9 holds no picture, however well it ends.
    QVERIFY(r.out.startsWith("bilder/" + names[0].toUtf8() + " (5 Bytes, abgeschnitten)\n"));
    QVERIFY(r.out.endsWith("\n2 Dateien aus 1 Aufnahme geschrieben: 1 abgeschnitten, 1 kein JPEG\n"));
    QVERIFY(PicturesIn(m_work).isEmpty());
}

void TestConvert::missingPictureFolderIsMade()
{
    writeFile("a.bin", S + "x" + E);
    const Run r = convert({"--dir", "neu/bilder", "a.bin"});
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(PicturesIn(m_work + "/neu/bilder"), QList<QByteArray>{"x"});

    // A file standing where the folder should be is reported.
    writeFile("belegt", "");
    const Run b = convert({"--dir", "belegt", "a.bin"});
    QCOMPARE(b.exitCode, 1);
    QVERIFY2(b.err.startsWith("bravelko-convert: belegt: Ordner kann nicht angelegt werden: "), b.err);
}

void TestConvert::neverOverwrites()
{
    // Take every name the next seconds could give; the converter must pass
    // over all of them and leave them as they are.
    const std::uint32_t now = platform::SystemTickCount();
    const int taken = 3000;
    for (int k = 0; k < taken; ++k)
        writeFile(QStringLiteral("Kamera_%1.jpg").arg(now + std::uint32_t(k)), "alt");
    writeFile("one.bin", S + "neu" + E);

    const Run r = convert({"one.bin"});
    QCOMPARE(r.exitCode, 3);
    QStringList names;
    const QList<QByteArray> pictures = PicturesIn(m_work, &names);
    QCOMPARE(pictures.size(), taken + 1);
    QCOMPARE(pictures.count("alt"), taken);
    QCOMPARE(pictures.last(), QByteArray("neu"));
    QVERIFY(PictureStamp(names.last()) >= now + std::uint32_t(taken));
}

void TestConvert::fileThatCannotBeOpened_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("message");
    // Recordings counted in the summary: one that was opened counts, also
    // when a read of it failed later.
    QTest::addColumn<int>("recordings");
    const QByteArray missing("fehlt.bin: kann nicht geöffnet werden: Datei oder Ordner nicht vorhanden");
    QTest::newRow("binary") << QStringList{} << "fehlt.bin" << missing << 2;
    QTest::newRow("hex") << QStringList{"--hex"} << "fehlt.bin" << missing << 2;
    QTest::newRow("auto") << QStringList{"--auto"} << "fehlt.bin" << missing << 2;
    QTest::newRow("folder") << QStringList{} << "ordner"
                            << QByteArray("ordner: kann nicht geöffnet werden: ist ein Ordner") << 2;
    QTest::newRow("link loop") << QStringList{} << "schleife"
                               << QByteArray(
                                      "schleife: kann nicht geöffnet werden: zu viele symbolische Verweise "
                                      "(Verweisschleife)")
                               << 2;
#if defined(Q_OS_LINUX)
    // Every read of it fails with an input/output error.
    const QByteArray notRead("/proc/self/mem: kann nicht gelesen werden: Ein-/Ausgabefehler");
    QTest::newRow("binary, read fails") << QStringList{} << "/proc/self/mem" << notRead << 3;
    QTest::newRow("hex, read fails") << QStringList{"--hex"} << "/proc/self/mem" << notRead << 3;
#endif
}

void TestConvert::fileThatCannotBeOpened()
{
    QFETCH(QStringList, options);
    QFETCH(QString, file);
    QFETCH(QByteArray, message);
    QFETCH(int, recordings);
    writeFile("before.txt", S + "41 " + E);
    writeFile("after.txt", S + "42 " + E);
    QVERIFY(QDir(m_work).mkdir("ordner"));
    QVERIFY(QFile::link("schleife", m_work + "/schleife"));
    const Run r = convert(options + QStringList{"before.txt", file, "after.txt"});
    QCOMPARE(r.exitCode, 1);
    // One line on standard error, naming the file once.
    QCOMPARE(r.err, "bravelko-convert: " + message + "\n");
    // The files before and after it are converted.
    const QList<QByteArray> pictures = PicturesIn(m_work);
    QCOMPARE(pictures.size(), 2);
    QVERIFY(pictures[0] == "A" || pictures[0] == "41 ");
    QVERIFY(pictures[1] == "B" || pictures[1] == "42 ");
    QVERIFY2(QRegularExpression(
                 QStringLiteral("\n2 Dateien aus %1 Aufnahmen geschrieben: 2 (Hex-Text|kein JPEG)\n$").arg(recordings))
                 .match(QString::fromUtf8(r.out))
                 .hasMatch(),
             r.out);
}

void TestConvert::journalLastLineMended()
{
    // The journal's last line has no line break: the next picture's line
    // is not glued onto it, and the converter says so once.
    QVERIFY(QDir().mkpath("bilder"));
    const QByteArray before =
        "Zeit\tDatei\tBytes\tBefund\tBreite\tHöhe\tQuelle\tBlock ab Byte\tBlock bis Byte\n"
        "2024-05-01T14:35:02+02:00\tKamera_1.jpg\t20480\tBild\t640\t480\tMitschnitt_COM_99.txt\t295";
    writeFile("bilder/Bilder.tsv", before);
    writeFile("rec.bin", S + picture() + E + S + picture() + E);
    const Run r = convert({"--dir", "bilder", "rec.bin"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray("bravelko-convert: Bildjournal bilder/Bilder.tsv: die letzte Zeile war nicht "
                               "abgeschlossen; ein Zeilenumbruch wurde ergänzt\n"));
    const QByteArray now = FileBytes("bilder/Bilder.tsv");
    QVERIFY(now.startsWith(before + '\n'));
    const QList<QByteArray> added = linesOf(now.mid(before.size() + 1));
    QCOMPARE(added.size(), 2);
    for (const QByteArray &line : added)
        QCOMPARE(line.count('\t'), 8);
}

void TestConvert::closedOutputEndsNoConversion()
{
#if defined(Q_OS_UNIX)
    // A reader that stops after two lines: the converter is not killed by
    // the closed pipe, says so once and writes every picture.
    const int blocks = 3000;
    QByteArray recording;
    for (int i = 0; i < blocks; ++i)
        recording += S + "\xFF\xD8\xFF\xD9" + E;
    writeFile("many.bin", recording);
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {"-c", R"("$0" --dir out many.bin | head -2 >/dev/null; exit "$?")",
                                        QStringLiteral(BRAVELKO_CONVERT_PATH)});
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.count("Standardausgabe kann nicht geschrieben werden") == 1, err);
    QCOMPARE(PicturesIn(m_work + "/out").size(), blocks);
#else
    QSKIP("needs a POSIX shell");
#endif
}

void TestConvert::listIntoClosedPipeStops()
{
#if defined(Q_OS_UNIX)
    // A listing has nothing to do once its reader is gone: it ends there,
    // without a word and without going through the rest.
    QByteArray recording;
    for (int i = 0; i < 20000; ++i)
        recording += S + "\xFF\xD8\xFF\xD9" + E;
    writeFile("many.bin", recording);
    QProcess p;
    p.start(QStringLiteral("/bin/sh"),
            {"-c", R"("$0" --list many.bin many.bin many.bin | head -1 >/dev/null; exit "$?")",
             QStringLiteral(BRAVELKO_CONVERT_PATH)});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.readAllStandardError(), QByteArray());
    QCOMPARE(PicturesIn(m_work).size(), 0);
#else
    QSKIP("needs a POSIX shell");
#endif
}

void TestConvert::stoppedBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("told");
    QTest::newRow("Ctrl+C") << int(SIGINT) << QStringLiteral("Strg+C");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
    // Not caught: the process ends at once, and the block's nameless file
    // goes with it.
    QTest::newRow("SIGKILL") << int(SIGKILL) << QString();
}

void TestConvert::stoppedBySignal()
{
#if defined(Q_OS_UNIX)
    // A recording from a pipe: one whole picture, then a block that is
    // still coming when the signal arrives. The block is dropped, the
    // summary told, the status says which signal.
    QFETCH(int, signal);
    QFETCH(QString, told);
    QProcess p;
    p.start(QStringLiteral(BRAVELKO_CONVERT_PATH), {"--dir", "out", "/dev/stdin"});
    QVERIFY(p.waitForStarted());
    p.write(S + "\xFF\xD8\xFF\xD9" + E + S + QByteArray(256 * 1024, 'x'));
    QVERIFY(p.waitForBytesWritten());
    QDeadlineTimer deadline(10000);
    while (PicturesIn(m_work + "/out").isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    QCOMPARE(PicturesIn(m_work + "/out").size(), 1);
    // The second block is being written: the converter has read every byte
    // sent (nothing is left to go into the pipe, nor in it).
    const int pipe = ::open(QStringLiteral("/proc/%1/fd/0").arg(p.processId()).toLocal8Bit().constData(),
                            O_RDONLY | O_NONBLOCK);
    QVERIFY(pipe >= 0);
    const auto unread = [pipe] {
        int n = -1;
        return ::ioctl(pipe, FIONREAD, &n) == 0 ? n : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(p.bytesToWrite() == 0 && unread() == 0, 30000);
    ::close(pipe);
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(10000));
    if (!told.isEmpty()) {
        QCOMPARE(p.exitCode(), 128 + signal);
        QVERIFY2(p.readAllStandardOutput().endsWith("1 Datei aus 1 Aufnahme geschrieben: 1 abgeschnitten\n"),
                 "summary");
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("abgebrochen (" + told + ")"));
    }
    // The journal lists the picture written, and nothing else.
    QCOMPARE(FileBytes(m_work + "/out/Bilder.tsv").count('\n'), 2);
    QCOMPARE(PicturesIn(m_work + "/out"), QList<QByteArray>{"\xFF\xD8\xFF\xD9"});
    QCOMPARE(QDir(m_work + "/out").entryList(QDir::Files | QDir::Hidden).size(), 2); // the picture and its journal
#else
    QSKIP("needs POSIX signals");
#endif
}

void TestConvert::stoppedWhileOutputIsFull_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("pipeSize"); // 0: as the system makes it
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("allWritten"); // the signal comes after the last block
    // A pipe of one page: the write that waits has written nothing yet.
    QTest::newRow("JSON, Ctrl+C while converting") << QStringList{"--json"} << 3000 << 4096 << int(SIGINT) << false;
    QTest::newRow("lines, SIGTERM while converting") << QStringList{} << 3000 << 4096 << int(SIGTERM) << false;
    QTest::newRow("JSON, Ctrl+C, the system's pipe") << QStringList{"--json"} << 3000 << 0 << int(SIGINT) << false;
    // The output fits the converter's buffer, not the pipe: the signal
    // comes while the summary is written out.
    QTest::newRow("JSON, Ctrl+C in the last write") << QStringList{"--json"} << 30 << 4096 << int(SIGINT) << true;
}

void TestConvert::stoppedWhileOutputIsFull()
{
#if defined(Q_OS_LINUX)
    // Standard output is a pipe nobody reads until the converter waits in
    // a write to it; then the signal, then the pipe is read to its end.
    // The interrupted write goes on: every picture in the folder is named,
    // the summary told, and the status is the signal's.
    QFETCH(QStringList, options);
    QFETCH(int, blocks);
    QFETCH(int, pipeSize);
    QFETCH(int, signal);
    QFETCH(bool, allWritten);
    QByteArray recording;
    for (int i = 0; i < blocks; ++i)
        recording += S + "\xFF\xD8\xFF\xD9" + E;
    writeFile("many.bin", recording);

    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    if (pipeSize)
        QVERIFY(::fcntl(fds[1], F_SETPIPE_SZ, pipeSize) >= pipeSize);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QList<QByteArray> arguments{BRAVELKO_CONVERT_PATH};
    for (const QString &o : options)
        arguments << o.toUtf8();
    arguments << "--dir"
              << "out"
              << "many.bin";
    std::vector<char *> argv;
    for (QByteArray &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, BRAVELKO_CONVERT_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    QCOMPARE(spawned, 0);

    // Waits until the converter waits in a write to the pipe, which has no
    // room left for it.
    const QRegularExpression writing(QStringLiteral("pipe_write|pipe_wait_writable"));
    QDeadlineTimer deadline(60000);
    for (;;) {
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
        if (wchan.open(QIODevice::ReadOnly) && writing.match(QString::fromLatin1(wchan.readAll())).hasMatch())
            break;
        int ended = 0;
        QCOMPARE(::waitpid(pid, &ended, WNOHANG), 0);
        QVERIFY2(!deadline.hasExpired(), "the converter never waited for the pipe");
        QTest::qWait(5);
    }
    QCOMPARE(::kill(pid, signal), 0);
    // The signal is taken (no longer pending) before the pipe is read: the
    // write it interrupted can't simply go on as room comes.
    const auto pending = [pid] {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if ((line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
                && line.mid(7).trimmed().toULongLong(nullptr, 16))
                return true;
        }
        return false;
    };
    while (pending()) {
        QVERIFY2(!deadline.hasExpired(), "the signal was never taken");
        QTest::qWait(5);
    }
    QByteArray out;
    char piece[65536];
    for (ssize_t n; (n = ::read(fds[0], piece, sizeof piece)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        QVERIFY(n > 0);
        out.append(piece, qsizetype(n));
    }
    ::close(fds[0]);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 128 + signal);

    QStringList pictures = QDir("out").entryList({"Kamera_*.jpg"}, QDir::Files);
    if (allWritten)
        QCOMPARE(pictures.size(), blocks);
    else
        QVERIFY(pictures.size() < blocks);
    QCOMPARE(FileBytes("out/Bilder.tsv").count('\n'), 1 + pictures.size());
    QStringList named;
    const QList<QByteArray> lines = linesOf(out);
    QVERIFY(!lines.isEmpty());
    if (options.contains("--json")) {
        for (const QByteArray &line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            QVERIFY2(!o.isEmpty(), line);
            if (o["type"] == "block" && o["written"].toBool())
                named << QFileInfo(o["file"].toString()).fileName();
        }
        const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
        QCOMPARE(summary["type"].toString(), QStringLiteral("summary"));
        QCOMPARE(summary["written"].toInt(), pictures.size());
    } else {
        for (const QByteArray &line : lines.mid(0, lines.size() - 1))
            named << QFileInfo(QString::fromUtf8(line.left(line.indexOf(' ')))).fileName();
        QVERIFY2(lines.last().startsWith(QByteArray::number(pictures.size()) + " Dateien aus 1 Aufnahme geschrieben"),
                 lines.last());
    }
    named.sort();
    pictures.sort();
    QCOMPARE(named, pictures);
    const QByteArray err = FileBytes("err.txt");
    QVERIFY2(err.contains("abgebrochen ("), err);
    QVERIFY2(!err.contains("Standardausgabe"), err);
#else
    QSKIP("needs Linux's pipes and process states");
#endif
}

void TestConvert::zeroBytesDroppedInHexText_data()
{
    QTest::addColumn<qsizetype>("at");
    for (const ZeroByteCase &c : ZeroByteCases())
        QTest::newRow(c.name) << c.at;
}

void TestConvert::zeroBytesDroppedInHexText()
{
    // A capture file of a noisy hex session: one byte of value 0 costs
    // nothing, in front of a second block as well.
    QFETCH(qsizetype, at);
    writeFile("noisy.txt", WithZeroAt(at) + WithZeroAt(at));
    const Run r = convert({"--hex", "noisy.txt"});
    QCOMPARE(r.exitCode, 3); // a JPEG header alone is no whole picture
    QCOMPARE(PicturesIn(m_work), (QList<QByteArray>{ZeroBytePicture(), ZeroBytePicture()}));
}

void TestConvert::pictureThatCannotBeWritten()
{
#if defined(Q_OS_LINUX)
    writeFile("a.bin", S + "x" + E);
    // A folder where no file can be made, whoever asks.
    const Run r = convert({"--dir", "/proc/self", "a.bin"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(QRegularExpression(
                 "^bravelko-convert: a.bin: Datei /proc/self/Kamera_\\d+\\.jpg kann nicht erstellt werden: .+\n$")
                 .match(QString::fromUtf8(r.err))
                 .hasMatch(),
             r.err);
    QVERIFY(r.out.endsWith("0 Dateien aus 1 Aufnahme geschrieben\n"));
#else
    QSKIP("needs /proc");
#endif
}

void TestConvert::journalThatIsALink()
{
    // Someone who can write into the picture folder puts a link where the
    // journal goes: no line reaches the file it points to, the pictures are
    // written all the same, and the run fails with one message.
    const QByteArray victim = "Meine Notizen\n";
    writeFile("victim.txt", victim);
    QVERIFY(QDir().mkdir("out"));
    QVERIFY(QFile::link("../victim.txt", "out/Bilder.tsv"));
    writeFile("rec.bin", S + picture() + E + "\r\n" + S + picture() + E);

    const Run r = convert({"--dir", "out", "rec.bin"});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromUtf8(r.err), QStringLiteral("bravelko-convert: Bildjournal out/Bilder.tsv wird nicht "
                                                      "geschrieben: ist eine symbolische Verknüpfung; die Bilder "
                                                      "werden weiter geschrieben\n"));
    QCOMPARE(FileBytes("victim.txt"), victim);
    QVERIFY(QFileInfo("out/Bilder.tsv").isSymLink());
    QCOMPARE(PicturesIn("out"), (QList<QByteArray>{picture(), picture()}));
    QVERIFY2(r.out.endsWith("2 Dateien aus 1 Aufnahme geschrieben: 2 Bilder\n"), r.out.constData());
}

void TestConvert::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no file") << QStringList{} << QByteArray("Keine Datei angegeben");
    QTest::newRow("only options") << QStringList{"--hex", "--name", "X"} << QByteArray("Keine Datei angegeben");
    QTest::newRow("unknown option") << QStringList{"--farbe", "a.bin"} << QByteArray("Unbekannte Option --farbe");
    QTest::newRow("name without value") << QStringList{"a.bin", "--name"}
                                        << QByteArray("Option --name braucht einen Wert");
    QTest::newRow("dir without value") << QStringList{"a.bin", "--dir"}
                                       << QByteArray("Option --dir braucht einen Wert");
    QTest::newRow("empty dir") << QStringList{"--dir=", "a.bin"} << QByteArray("Option --dir braucht einen Wert");
    QTest::newRow("value for a flag") << QStringList{"--hex=ja", "a.bin"}
                                      << QByteArray("Option --hex nimmt keinen Wert");
    QTest::newRow("unknown short option") << QStringList{"-x", "a.bin"} << QByteArray("Unbekannte Option -x");
    QTest::newRow("no jobs") << QStringList{"-j0", "a.bin"}
                             << QByteArray("Option -j braucht eine Zahl von 1 bis 1024, nicht \"0\"");
    QTest::newRow("jobs not a number") << QStringList{"--jobs=viele", "a.bin"}
                                       << QByteArray("Option --jobs braucht eine Zahl von 1 bis 1024, nicht \"viele\"");
    QTest::newRow("too many jobs") << QStringList{"a.bin", "-j", "5000"}
                                   << QByteArray("Option -j braucht eine Zahl von 1 bis 1024, nicht \"5000\"");
    QTest::newRow("jobs without value") << QStringList{"a.bin", "-j"} << QByteArray("Option -j braucht einen Wert");
    QTest::newRow("hex and binary") << QStringList{"--hex", "--binary", "a.bin"}
                                    << QByteArray("--hex und --binary schließen einander aus");
    QTest::newRow("binary and auto") << QStringList{"--binary", "a.bin", "--auto"}
                                     << QByteArray("--binary und --auto schließen einander aus");
    QTest::newRow("auto and hex") << QStringList{"--auto", "--hex", "a.bin"}
                                  << QByteArray("--auto und --hex schließen einander aus");
    QTest::newRow("quiet and verbose") << QStringList{"-qv", "a.bin"}
                                       << QByteArray("--quiet und --verbose schließen einander aus");
    QTest::newRow("empty name") << QStringList{"--name=", "a.bin"} << QByteArray("Der Speichername (--name) ist leer");
    QTest::newRow("name with a folder") << QStringList{"--name", "bilder/Kamera", "a.bin"}
                                        << QByteArray("Der Speichername (--name) darf keinen Ordner enthalten");
    QTest::newRow("name escaping the folder") << QStringList{"--name=../Kamera", "--dir", "sub", "a.bin"}
                                              << QByteArray("Der Speichername (--name) darf keinen Ordner enthalten");
    // Save name, "_", ten digits and ".jpg" must fit the file system's 255.
    QTest::newRow("name too long") << QStringList{"--name", QString(241, 'K'), "a.bin"}
                                   << QByteArray("Der Speichername (--name) ist zu lang: höchstens 240 Bytes");
}

void TestConvert::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    writeFile("a.bin", S + "x" + E);
    const Run r = convert(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), r.err);
    QVERIFY(r.err.contains("Aufruf: bravelko-convert"));
    QVERIFY(r.out.isEmpty());
    QVERIFY(PicturesIn(m_work).isEmpty());
    QVERIFY(!QFileInfo::exists("sub"));
}

void TestConvert::help()
{
    const Run r = convert({"--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith("Aufruf: bravelko-convert"));
    for (const char *option :
         {"--hex", "--binary", "--auto", "--list", "--json", "--skip-existing", "--quiet", "--verbose", "--version"})
        QVERIFY2(r.out.contains(option), option);
    // The exit statuses, each with its meaning.
    QVERIFY(r.out.contains("Rückgabewert: 0 jeder Block ist ein Bild; 3 alles geschrieben"));
    QVERIFY(r.out.contains("1 eine Datei konnte nicht gelesen"));
    QVERIFY(r.out.contains("2 falscher Aufruf"));
    // Every verdict the converter gives is named where the verdicts are told.
    const QByteArray verdicts = r.out.mid(r.out.indexOf("Urteile:")).split('.').first().simplified();
    for (decode::Verdict v : {decode::Verdict::Picture, decode::Verdict::Trailing, decode::Verdict::Cut,
                              decode::Verdict::HexText, decode::Verdict::RawBytes, decode::Verdict::NotJpeg})
        QVERIFY2(verdicts.contains(decode::VerdictName(v)), decode::VerdictName(v));
}

void TestConvert::verdicts_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("payload"); // between "CAM_B\r\n" and "CAM_E"; null: no block at all
    QTest::addColumn<QByteArray>("written"); // the file's bytes; null: not compared
    QTest::addColumn<QByteArray>("verdict"); // as the line tells it
    QTest::addColumn<int>("status");
    const QByteArray &jpeg = picture();
    const QByteArray half = jpeg.left(jpeg.size() / 2);
    const QByteArray fill("\0\0\xFF\r\n", 5);
    const QByteArray progressive = fixtures::EncodeJpeg({.width = 40, .height = 30, .progressive = true});
    QTest::newRow("whole") << QStringList{} << jpeg << jpeg << QByteArray("Bild 64×48") << 0;
    QTest::newRow("whole, fill after FF D9")
        << QStringList{} << jpeg + fill << jpeg + fill << QByteArray("Bild 64×48") << 0;
    QTest::newRow("whole, progressive") << QStringList{} << progressive << progressive << QByteArray("Bild 40×30") << 0;
    QTest::newRow("whole, hex") << QStringList{"--hex"} << hexText(jpeg) << jpeg << QByteArray("Bild 64×48") << 0;
    QTest::newRow("cut") << QStringList{} << half << half << QByteArray("abgeschnitten") << 3;
    QTest::newRow("cut, FF D9 too early")
        << QStringList{} << half + "\xFF\xD9" << half + "\xFF\xD9" << QByteArray("abgeschnitten") << 3;
    QTest::newRow("cut, hex") << QStringList{"--hex"} << hexText(half) << half << QByteArray("abgeschnitten") << 3;
    QTest::newRow("data after the end") << QStringList{} << jpeg + "Rest" << jpeg + "Rest"
                                        << QByteArray("Bild mit Rest 64×48: 4 Bytes nach dem Bildende") << 3;
    QTest::newRow("two pictures") << QStringList{} << jpeg + jpeg << jpeg + jpeg
                                  << QByteArray("Bild mit Rest 64×48: zwei Bilder") << 3;
    QTest::newRow("hex in binary mode") << QStringList{} << hexText(jpeg) << hexText(jpeg)
                                        << QByteArray("Hex-Text: mit --hex umwandeln") << 3;
    QTest::newRow("hex in binary mode, LF") << QStringList{} << hexText(jpeg, "\n") << hexText(jpeg, "\n")
                                            << QByteArray("Hex-Text: mit --hex umwandeln") << 3;
    QTest::newRow("raw in hex mode") << QStringList{"--hex"} << jpeg << QByteArray()
                                     << QByteArray("Rohdaten: mit --binary umwandeln") << 3;
    QTest::newRow("empty") << QStringList{} << QByteArray("") << QByteArray("") << QByteArray("kein JPEG") << 3;
    QTest::newRow("empty, hex") << QStringList{"--hex"} << QByteArray("") << QByteArray("") << QByteArray("kein JPEG")
                                << 3;
    QTest::newRow("noise") << QStringList{} << QByteArray("Rauschen\x01\x02\x80", 11)
                           << QByteArray("Rauschen\x01\x02\x80", 11) << QByteArray("kein JPEG") << 3;
    QTest::newRow("noise, hex") << QStringList{"--hex"} << QByteArray("zz yy ") << QByteArray(2, '\0')
                                << QByteArray("kein JPEG") << 3;
    QTest::newRow("noise, auto") << QStringList{"--auto"} << QByteArray("Rauschen") << QByteArray("Rauschen")
                                 << QByteArray("kein JPEG") << 3;
    // Bounded checking: a thousand scans are not all decoded, nor a
    // picture of 196 million pixels, nor one whose scans need the
    // coefficients of 24 megapixels held.
    const QByteArray scans = fixtures::ManyScanJpeg({.width = 2000, .height = 2000, .refinements = 1000});
    QTest::newRow("a thousand scans") << QStringList{} << scans << scans
                                      << QByteArray("abgeschnitten: mehr als 64 Scans, 2000×2000") << 3;
    const QByteArray wide = fixtures::ManyScanJpeg({.width = 6000, .height = 4000, .refinements = 1});
    QTest::newRow("too much memory to check")
        << QStringList{} << wide << wide << QByteArray("abgeschnitten: zu groß zum Prüfen, 6000×4000") << 3;
    const QByteArray huge = fixtures::ManyScanJpeg({.width = 14000, .height = 14000, .refinements = 1, .grey = true});
    QTest::newRow("too large to check") << QStringList{} << huge << huge
                                        << QByteArray("abgeschnitten: zu groß zum Prüfen, 14000×14000") << 3;
    QTest::newRow("no block") << QStringList{} << QByteArray() << QByteArray() << QByteArray() << 3;
}

void TestConvert::verdicts()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, verdict);
    QFETCH(int, status);
    writeFile("rec.txt", payload.isNull() ? QByteArray("OK\r\nOK BILD\r\n") : "OK\r\n" + S + payload + E + "\r\n");

    const Run r = convert(options + QStringList{"rec.txt"});
    QCOMPARE(r.exitCode, status);
    QVERIFY2(r.err.isEmpty(), r.err);
    QStringList names;
    const QList<QByteArray> pictures = PicturesIn(m_work, &names);
    if (payload.isNull()) {
        QVERIFY(pictures.isEmpty());
        QCOMPARE(r.out, QByteArray("rec.txt: keine Blöcke gefunden\n"
                                   "0 Dateien aus 1 Aufnahme geschrieben: keine Blöcke gefunden\n"));
        return;
    }
    // The file is written whatever the verdict.
    QCOMPARE(pictures.size(), 1);
    if (!written.isNull())
        QCOMPARE(pictures[0], written);
    const QList<QByteArray> lines = linesOf(r.out);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], names[0].toUtf8() + " (" + QByteArray::number(pictures[0].size()) + " Bytes, " + verdict + ")");
    // The summary counts by verdict, without sizes and hints.
    const QByteArray word = verdict.startsWith("Bild mit Rest")
                                ? QByteArray("Bild mit Rest")
                                : QString::fromUtf8(verdict).section(':', 0, 0).section(' ', 0, 0).toUtf8().replace(
                                    "kein", "kein JPEG");
    QCOMPARE(lines[1], "1 Datei aus 1 Aufnahme geschrieben: 1 " + word);
}

void TestConvert::mixedRecording_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QList<QByteArray>>("verdicts"); // of the six blocks, in turn
    QTest::addColumn<QByteArray>("summary");
    QTest::addColumn<int>("status");
    const QByteArray hex = "Hex-Text: mit --hex umwandeln";
    QTest::newRow("auto") << "--auto" << QList<QByteArray>(6, "Bild 64×48")
                          << QByteArray("6 Dateien aus 1 Aufnahme geschrieben: 6 Bilder") << 0;
    QTest::newRow("binary") << "--binary" << QList<QByteArray>{hex, hex, hex, hex, hex, "Bild 64×48"}
                            << QByteArray("6 Dateien aus 1 Aufnahme geschrieben: 1 Bild, 5 Hex-Text") << 3;
    // In hex mode the raw block comes after pictures: the hint is --auto.
    QTest::newRow("hex") << "--hex" << (QList<QByteArray>(5, "Bild 64×48") << "Rohdaten: mit --auto umwandeln")
                         << QByteArray("6 Dateien aus 1 Aufnahme geschrieben: 5 Bilder, 1 Rohdaten") << 3;
}

void TestConvert::mixedRecording()
{
    // A capture file as the camera leaves it: five pictures in hex, then it
    // is switched to binary and sends one more.
    QFETCH(QString, option);
    QFETCH(QList<QByteArray>, verdicts);
    QFETCH(QByteArray, summary);
    QFETCH(int, status);
    QList<QByteArray> sent;
    QByteArray capture = "OK CONBA\r\nOK CONSI\r\n";
    for (int k = 0; k < 6; ++k) {
        sent << fixtures::EncodeJpeg({.width = 64, .height = 48, .top = QColor::fromHsv(40 * k, 200, 200)});
        if (k == 5)
            capture += "OK CONDB\r\n";
        capture += S + (k < 5 ? hexText(sent.last()) : sent.last()) + E + "\r\n";
    }
    writeFile("Mitschnitt_COM_1.txt", capture);

    const Run r = convert({option, "Mitschnitt_COM_1.txt"});
    QCOMPARE(r.exitCode, status);
    QVERIFY2(r.err.isEmpty(), r.err);
    QStringList names;
    const QList<QByteArray> pictures = PicturesIn(m_work, &names);
    QCOMPARE(pictures.size(), 6);
    if (option == "--auto")
        QCOMPARE(pictures, sent); // byte for byte what the camera sent
    if (option == "--binary")
        QCOMPARE(pictures.last(), sent.last());
    const QList<QByteArray> lines = linesOf(r.out);
    QList<QByteArray> expected;
    for (int k = 0; k < 6; ++k)
        expected << names[k].toUtf8() + " (" + QByteArray::number(pictures[k].size()) + " Bytes, " + verdicts[k] + ")";
    if (status != 0)
        expected << "Mitschnitt_COM_1.txt: Hex-Text und Rohdaten gemischt: mit --auto umwandeln";
    expected << summary;
    QCOMPARE(lines, expected);
}

void TestConvert::listGivesEveryBlockItsOwnName()
{
    // Many blocks a millisecond: the names a listing tells are all
    // different, as the files written would be, though none is written.
    QByteArray rec;
    for (int k = 0; k < 3000; ++k)
        rec += S + QByteArray::number(k) + E;
    writeFile("many.bin", rec);
    for (const char *jobs : {"-j1", "-j8"}) {
        const Run r = convert({"--list", "--json", jobs, "many.bin"});
        QCOMPARE(r.exitCode, 3);
        QSet<QByteArray> names;
        for (const QByteArray &line : linesOf(r.out)) {
            const qsizetype at = line.indexOf(R"("file":")");
            if (at >= 0)
                names.insert(line.mid(at, line.indexOf('"', at + 8) - at));
        }
        QCOMPARE(names.size(), 3000);
        QVERIFY(PicturesIn(m_work).isEmpty());
    }
}

void TestConvert::listOffsets_data()
{
    QTest::addColumn<bool>("hex");
    QTest::newRow("binary") << false;
    // Offsets of the file as stored, although its LF become CR LF.
    QTest::newRow("hex, LF") << true;
}

void TestConvert::listOffsets()
{
    QFETCH(bool, hex);
    const QByteArray &jpeg = picture();
    auto payload = [&](const QByteArray &bytes) { return hex ? hexText(bytes, "\n") : bytes; };
    // A whole block, one cut short by the next start marker, a whole one,
    // and a start marker with no end.
    QByteArray rec = "OK\n";
    const qsizetype whole1 = rec.size();
    rec += S + payload(jpeg) + E + "\n";
    const qsizetype cut = rec.size();
    rec += S + payload("\xFF\xD8\x01");
    const qsizetype whole2 = rec.size();
    rec += S + payload(jpeg.left(100)) + E;
    const qsizetype open = rec.size();
    rec += S + payload("\x02\x03");
    writeFile("rec.txt", rec);

    const Run r = convert(QStringList{"--list"} + (hex ? QStringList{"--hex"} : QStringList{})
                          + QStringList{"rec.txt"});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.isEmpty(), r.err);
    QVERIFY(PicturesIn(m_work).isEmpty()); // nothing written
    const QList<QByteArray> lines = linesOf(r.out);
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QByteArray("rec.txt:"));
    auto at = [](qsizetype from, qsizetype to, qsizetype payloadLength) {
        return "  Bytes " + QByteArray::number(from) + "–" + QByteArray::number(to) + ", Nutzdaten "
               + QByteArray::number(payloadLength) + ": ";
    };
    const qsizetype end1 = cut - 1; // the LF after it
    const QRegularExpression name(R"(^Kamera_\d+\.jpg \()");
    QVERIFY2(lines[1].startsWith(at(whole1, end1, end1 - whole1 - 12)), lines[1]);
    QVERIFY2(lines[1].endsWith(" Bytes, Bild 64×48)"), lines[1]);
    QVERIFY2(name.match(QString::fromUtf8(lines[1].mid(at(whole1, end1, end1 - whole1 - 12).size()))).hasMatch(),
             lines[1]);
    QCOMPARE(lines[2], at(cut, whole2, whole2 - cut - 7) + "unvollständig");
    QVERIFY2(lines[3].startsWith(at(whole2, open, open - whole2 - 12)), lines[3]);
    QVERIFY2(lines[3].endsWith(" Bytes, abgeschnitten)"), lines[3]);
    QCOMPARE(lines[4], at(open, rec.size(), rec.size() - open - 7) + "unvollständig");
    QCOMPARE(lines[5], QByteArray("2 Blöcke in 1 Aufnahme: 1 Bild, 1 abgeschnitten; 2 unvollständig"));

    // Into a folder that is not there: a listing makes nothing and needs
    // nothing of it.
    const Run elsewhere = convert(QStringList{"--list", "--dir", "fehlt/ordner"}
                                  + (hex ? QStringList{"--hex"} : QStringList{}) + QStringList{"rec.txt"});
    QCOMPARE(elsewhere.exitCode, 3);
    QVERIFY2(elsewhere.err.isEmpty(), elsewhere.err);
    QCOMPARE(linesOf(elsewhere.out).size(), 6);
    QVERIFY(!QFileInfo::exists("fehlt"));

    // Quiet: the summary alone, without the incomplete blocks' lines.
    const Run quiet = convert(QStringList{"--list", "-q"} + (hex ? QStringList{"--hex"} : QStringList{})
                              + QStringList{"rec.txt"});
    QCOMPARE(quiet.out, lines[5] + '\n');
}

void TestConvert::jsonLines()
{
    const QByteArray &jpeg = picture();
    const QByteArray rec = "OK\r\n" + S + jpeg + E + S + "Rest";
    writeFile("rec.bin", rec);
    const QStringList blockKeys{"type",          "recording", "index",   "start",  "end",
                                "payloadLength", "complete",  "verdict", "written"};
    const QStringList pictureKeys{"hex", "size", "file", "existing", "width", "height"};

    for (const bool list : {true, false}) {
        const Run r = convert(QStringList{"--json"} + (list ? QStringList{"--list"} : QStringList{})
                              + QStringList{"rec.bin"});
        QCOMPARE(r.exitCode, 0); // the one complete block is a picture
        QVERIFY2(r.err.isEmpty(), r.err);
        const QList<QByteArray> lines = linesOf(r.out);
        QCOMPARE(lines.size(), 4);
        QList<QJsonObject> objects;
        for (const QByteArray &line : lines) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line);
            objects << doc.object();
        }
        const QJsonObject &block = objects[0];
        for (const QString &key : blockKeys + pictureKeys)
            QVERIFY2(block.contains(key), qPrintable(key));
        QCOMPARE(block["type"].toString(), QStringLiteral("block"));
        QCOMPARE(block["recording"].toString(), QStringLiteral("rec.bin"));
        QCOMPARE(block["index"].toInt(), 1);
        QCOMPARE(block["start"].toInteger(), 4);
        QCOMPARE(block["end"].toInteger(), 4 + S.size() + jpeg.size() + E.size());
        QCOMPARE(block["payloadLength"].toInteger(), jpeg.size());
        QCOMPARE(block["size"].toInteger(), jpeg.size());
        QCOMPARE(block["verdict"].toString(), QStringLiteral("picture"));
        QCOMPARE(block["width"].toInt(), 64);
        QCOMPARE(block["height"].toInt(), 48);
        QCOMPARE(block["complete"].toBool(), true);
        QCOMPARE(block["written"].toBool(), !list);
        if (list)
            QVERIFY(PicturesIn(m_work).isEmpty());
        else
            QCOMPARE(FileBytes(block["file"].toString()), jpeg);

        const QJsonObject &cut = objects[1];
        for (const QString &key : blockKeys)
            QVERIFY2(cut.contains(key), qPrintable(key));
        QCOMPARE(cut["verdict"].toString(), QStringLiteral("incomplete"));
        QCOMPARE(cut["complete"].toBool(), false);
        QCOMPARE(cut["start"].toInteger(), block["end"].toInteger());
        QCOMPARE(cut["end"].toInteger(), rec.size());

        QCOMPARE(objects[2]["type"].toString(), QStringLiteral("recording"));
        QCOMPARE(objects[2]["blocks"].toInt(), 1);
        QCOMPARE(objects[2]["incomplete"].toInt(), 1);
        const QJsonObject &summary = objects[3];
        QCOMPARE(summary["type"].toString(), QStringLiteral("summary"));
        QCOMPARE(summary["written"].toInt(), list ? 0 : 1);
        QCOMPARE(summary["picture"].toInt(), 1);
        QCOMPARE(summary["status"].toInt(), 0);
    }

    // A picture with more after its end: how much, and how many pictures.
    writeFile("two.bin", "OK\r\n" + S + jpeg + jpeg + E);
    const Run r = convert({"--json", "--list", "two.bin"});
    QCOMPARE(r.exitCode, 3);
    const QList<QByteArray> lines = linesOf(r.out);
    QCOMPARE(lines.size(), 3);
    const QJsonObject block = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(block["verdict"].toString(), QStringLiteral("trailing"));
    QCOMPARE(block["trailing"].toInteger(), jpeg.size());
    QCOMPARE(block["pictures"].toInt(), 2);
    QCOMPARE(QJsonDocument::fromJson(lines[2]).object()["trailing"].toInt(), 1);
}

void TestConvert::commandLineConventions()
{
    const QByteArray &jpeg = picture();
    writeFile("-a.bin", S + jpeg + E + S + "offen");

    // --opt=value, and a file whose name starts with a dash after "--".
    const Run r = convert({"--name=Garten", "--dir=bilder", "--", "-a.bin"});
    QCOMPARE(r.exitCode, 0);
    QStringList names;
    QCOMPARE(PicturesIn(m_work + "/bilder", &names), QList<QByteArray>{jpeg});
    QVERIFY(names[0].startsWith("Garten_"));
    QCOMPARE(r.out, "bilder/" + names[0].toUtf8() + " (" + QByteArray::number(jpeg.size())
                        + " Bytes, Bild 64×48)\n1 Datei aus 1 Aufnahme geschrieben: 1 Bild\n");

    // Quiet: the summary alone; verbose: also the block left out.
    const Run q = convert({"-q", "--dir", "q", "--", "-a.bin"});
    QCOMPARE(q.exitCode, 0);
    QCOMPARE(q.out, QByteArray("1 Datei aus 1 Aufnahme geschrieben: 1 Bild\n"));
    const Run v = convert({"--verbose", "--dir", "v", "--", "-a.bin"});
    QCOMPARE(v.exitCode, 0);
    const qsizetype open = S.size() + jpeg.size() + E.size();
    QVERIFY2(v.out.contains("\n-a.bin: unvollständiger Block übergangen (Bytes " + QByteArray::number(open) + "–"
                            + QByteArray::number(open + S.size() + 5) + ", Nutzdaten 5)\n"),
             v.out);
    QVERIFY2(v.out.contains("\n-a.bin: 1 Block, 1 unvollständig\n"), v.out);

    for (const char *option : {"--version", "-V"}) {
        const Run version = convert({option});
        QCOMPARE(version.exitCode, 0);
        QVERIFY2(
            QRegularExpression("^bravelko-convert \\d+\\.\\d+\n$").match(QString::fromUtf8(version.out)).hasMatch(),
            version.out);
    }
}

void TestConvert::skipExisting()
{
    const QByteArray &a = picture();
    const QByteArray b = fixtures::EncodeJpeg({.width = 32, .height = 16});
    // Twice the same picture, and another.
    writeFile("rec.bin", S + a + E + S + a + E + S + b + E);
    QVERIFY(QDir().mkpath("bilder"));
    // Of the same size as a, but other bytes; and a's bytes under another
    // save name: neither counts as a's picture.
    QByteArray other = a;
    other[other.size() / 2] = char(other[other.size() / 2] ^ 1);
    writeFile("bilder/Kamera_5.jpg", other);
    writeFile("bilder/Anders_6.jpg", a);
    // A symbolic link under a picture's name to a's bytes elsewhere is no
    // picture of the folder.
    writeFile("anderswo.jpg", a);
    QVERIFY(QFile::link(m_work + "/anderswo.jpg", "bilder/Kamera_7.jpg"));
    const QStringList arguments{"--skip-existing", "--dir", "bilder", "rec.bin"};

    const Run first = convert(arguments);
    QCOMPARE(first.exitCode, 0);
    QVERIFY(QFileInfo("bilder/Kamera_7.jpg").isSymLink());
    QFile::remove("bilder/Kamera_7.jpg");
    QCOMPARE(PicturesIn(m_work + "/bilder").size(), 2 + 3);
    QVERIFY2(first.out.endsWith("\n3 Dateien aus 1 Aufnahme geschrieben: 3 Bilder\n"), first.out);

    // Again: every block stands in the folder, one picture for each.
    QStringList before;
    PicturesIn(m_work + "/bilder", &before);
    const Run second = convert(arguments);
    QCOMPARE(second.exitCode, 0);
    QStringList after;
    PicturesIn(m_work + "/bilder", &after);
    QCOMPARE(after, before);
    const QList<QByteArray> lines = linesOf(second.out);
    QCOMPARE(lines.size(), 4);
    for (int k = 0; k < 3; ++k)
        QVERIFY2(lines[k].endsWith(", schon vorhanden)"), lines[k]);
    QCOMPARE(lines[3], QByteArray("0 Dateien aus 1 Aufnahme geschrieben; 3 Blöcke schon vorhanden: 3 Bilder"));

    // Three times a, with two of them in the folder: two are found, the
    // third is written.
    writeFile("three.bin", S + a + E + S + a + E + S + a + E);
    const Run third = convert({"--skip-existing", "--dir", "bilder", "three.bin"});
    QCOMPARE(third.exitCode, 0);
    QVERIFY2(third.out.endsWith("\n1 Datei aus 1 Aufnahme geschrieben: 1 Bild; 2 Blöcke schon vorhanden: 2 Bilder\n"),
             third.out);
    QCOMPARE(PicturesIn(m_work + "/bilder").count(a), 1 + 3); // Anders_6.jpg too

    // Without the option every block is written again.
    const Run fourth = convert({"--dir", "bilder", "rec.bin"});
    QCOMPARE(fourth.exitCode, 0);
    QCOMPARE(PicturesIn(m_work + "/bilder").size(), 2 + 3 + 1 + 3);
}

QTEST_GUILESS_MAIN(TestConvert)
#include "test_convert.moc"
