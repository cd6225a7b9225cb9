// The program's command line: the picture folder for one run, recordings
// converted at start as "Aufnahme(n) automatisch umwandeln…" converts
// them, and a bad argument told in German with status 2.
#include "app/CommandLine.h"
#include "platform/core/SystemReason.h"

#include "CameraBlocks.h"
#include "JpegFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <sys/stat.h>

namespace {

// A failing check in here returns from this helper only: the test is marked failed, but its caller
// runs on. An existing file is emptied first, which folderAndRecordingsAtStart() needs to replace
// the "x" from init().
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Expected messages take the system's wording from the same function for any errno value, so the
// rows need not spell it out.
QString reason(int error)
{
    return QString::fromUtf8(platform::SystemReason(error));
}

} // namespace

// parse() checks ParseCommandLine() inside the test process; the other two tests start the built
// program and judge it from outside by exit code, error output and files. All share the folder
// that init() sets up afresh for each data row.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_oldCwd = QDir::currentPath();
        // Must come before the lines below: their relative names, and the relative arguments in
        // parse(), are resolved against the current folder.
        QVERIFY(QDir::setCurrent(m_dir->path()));
        QVERIFY(QDir().mkdir(QStringLiteral("Ordner")));
        QVERIFY(QDir().mkdir(QStringLiteral("Gesperrt")));
        // 0500 lets the owner list and enter the folder but not write, so it exists and is still
        // refused with EACCES.
        QVERIFY(::chmod("Gesperrt", 0500) == 0);
        writeFile(m_dir->filePath(QStringLiteral("Mitschnitt_COM_1.txt")), "x");
        writeFile(m_dir->filePath(QStringLiteral("--seltsam.txt")), "x");
    }
    // Runs after failed and skipped rows too. The current folder is left before m_dir deletes it;
    // otherwise the next init() would ask for a current path that no longer exists.
    void cleanup()
    {
        ::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("Gesperrt"))).constData(), 0700);
        QDir::setCurrent(m_oldCwd);
        m_dir.reset();
    }

    void parse_data();
    void parse();
    void badArgumentEndsTheProgram_data();
    void badArgumentEndsTheProgram();
    void folderAndRecordingsAtStart_data();
    void folderAndRecordingsAtStart();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCwd;
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<QString>("folder");         // relative to the test's folder; empty: none
    QTest::addColumn<QStringList>("recordings"); // the same
    QTest::addColumn<QString>("error");          // %1: the test's folder
    // Stands for "no error" in the last column and for "no folder" in the third.
    const QString ok;
    QTest::newRow("nothing") << QStringList{} << false << ok << QStringList{} << ok;
    QTest::newRow("the folder chosen last") << QStringList{"--bildordner"} << true << ok << QStringList{} << ok;
    QTest::newRow("a folder for this run")
        << QStringList{"--bildordner=Ordner"} << false << "Ordner" << QStringList{} << ok;
    // The word after a bare --bildordner is taken as the folder only if it is one. Here it is a
    // file, so it becomes a recording and the remembered folder stays in use; compare "a folder
    // after a space" below.
    QTest::newRow("desktop entry with a file") << QStringList{"--bildordner", "Mitschnitt_COM_1.txt"} << true << ok
                                               << QStringList{"Mitschnitt_COM_1.txt"} << ok;
    QTest::newRow("after --, a name like an option")
        << QStringList{"--", "--seltsam.txt"} << false << ok << QStringList{"--seltsam.txt"} << ok;
    QTest::newRow("unknown option") << QStringList{"--ordner=Ordner"} << false << ok << QStringList{}
                                    << "unbekannte Option „--ordner=Ordner“";
    QTest::newRow("unknown short option")
        << QStringList{"-x"} << false << ok << QStringList{} << "unbekannte Option „-x“";
    QTest::newRow("missing value") << QStringList{"--bildordner="} << false << ok << QStringList{}
                                   << "--bildordner= ohne Ordner";
    // %1 stays in the text because the rows are built before init() has made the folder; parse()
    // fills it in.
    QTest::newRow("folder not there") << QStringList{"--bildordner=fehlt"} << false << ok << QStringList{}
                                      << QStringLiteral("Bildordner „%1/fehlt“ kann nicht verwendet werden: ")
                                             + reason(ENOENT);
    QTest::newRow("folder a file")
        << QStringList{"--bildordner=Mitschnitt_COM_1.txt"} << false << ok << QStringList{}
        << "Bildordner „%1/Mitschnitt_COM_1.txt“ kann nicht verwendet werden: ist kein Ordner";
    QTest::newRow("folder not writable") << QStringList{"--bildordner=Gesperrt"} << false << ok << QStringList{}
                                         << QStringLiteral("Bildordner „%1/Gesperrt“ kann nicht verwendet werden: ")
                                                + reason(EACCES);
    QTest::newRow("a folder after a space") << QStringList{"--bildordner", "Ordner", "Mitschnitt_COM_1.txt"} << false
                                            << "Ordner" << QStringList{"Mitschnitt_COM_1.txt"} << ok;
    QTest::newRow("a folder after a space, not writable")
        << QStringList{"--bildordner", "Gesperrt"} << false << ok << QStringList{}
        << QStringLiteral("Bildordner „%1/Gesperrt“ kann nicht verwendet werden: ") + reason(EACCES);
    // Both %1 are replaced by the single arg() call in parse().
    QTest::newRow("a folder as a recording")
        << QStringList{"Mitschnitt_COM_1.txt", "Ordner"} << false << ok << QStringList{}
        << "„%1/Ordner“ ist ein Ordner, keine Aufnahme (als Bildordner: --bildordner=%1/Ordner)";
    // The first option has already settled the folder, so the word after the second one counts as
    // a recording and is refused for being a folder.
    QTest::newRow("a second folder is a recording")
        << QStringList{"--bildordner=Ordner", "--bildordner", "Ordner"} << false << ok << QStringList{}
        << "„%1/Ordner“ ist ein Ordner, keine Aufnahme (als Bildordner: --bildordner=%1/Ordner)";
    QTest::newRow("recording not there") << QStringList{"fehlt.txt"} << false << ok << QStringList{}
                                         << QStringLiteral("Aufnahme „%1/fehlt.txt“: ") + reason(ENOENT);
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, remembered);
    QFETCH(QString, folder);
    QFETCH(QStringList, recordings);
    QFETCH(QString, error);
    // Root is not held back by mode 0500, so the expected refusal would not come. The rows
    // concerned are known by the folder's name in their error text.
    if (error.contains(QLatin1String("Gesperrt")) && ::geteuid() == 0)
        QSKIP("root writes into any folder");
    const CommandLine line = ParseCommandLine(arguments);
    QCOMPARE(line.error, error.arg(m_dir->path()));
    // With an error only the message counts; the other columns of such rows are fillers.
    if (!error.isEmpty())
        return;
    QCOMPARE(line.rememberedFolder, remembered);
    // The empty case is kept apart because filePath() of an empty name would give the test's
    // folder itself, not "none".
    QCOMPARE(line.folder, folder.isEmpty() ? QString() : m_dir->filePath(folder));
    QStringList full;
    for (const QString &r : recordings)
        full << m_dir->filePath(r);
    QCOMPARE(line.recordings, full);
}

void TestCommandLine::badArgumentEndsTheProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--gibtsnicht"} << "bravelko: unbekannte Option „--gibtsnicht“";
    QTest::newRow("missing value") << QStringList{"--bildordner="} << "bravelko: --bildordner= ohne Ordner";
    // The text stops before the system's reason, as the message is only searched for within the
    // error output.
    QTest::newRow("folder not there") << QStringList{"--bildordner=fehlt"}
                                      << "bravelko: Bildordner „%1/fehlt“ kann nicht verwendet werden";
    QTest::newRow("a folder as a recording") << QStringList{"Ordner"} << "„%1/Ordner“ ist ein Ordner, keine Aufnahme";
}

void TestCommandLine::badArgumentEndsTheProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A settings folder of its own keeps the run from reading or changing those of the user
    // running the tests.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_dir->path());
    p.start(QStringLiteral(BRAVELKO_APP_PATH), arguments);
    // A program that accepted the argument and opened its window would not end by itself; the time
    // limit turns that into a failure.
    QVERIFY(p.waitForFinished(60000));
    // Checked first, since the exit code means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(message.arg(m_dir->path())), qPrintable(err));
}

void TestCommandLine::folderAndRecordingsAtStart_data()
{
    QTest::addColumn<QStringList>("folder"); // the folder's arguments
    QTest::newRow("--bildordner=Ordner") << QStringList{"--bildordner=Ordner"};
    QTest::newRow("--bildordner Ordner") << QStringList{"--bildordner", "Ordner"};
}

void TestCommandLine::folderAndRecordingsAtStart()
{
    QFETCH(QStringList, folder);
    // A capture file with a hex picture and a raw one: the automatic
    // conversion gives both, whatever "Binärdaten" says.
    const QByteArray picture = fixtures::EncodeJpeg();
    // Two blocks in one file, so two pictures and two journal lines are expected below.
    writeFile(m_dir->filePath(QStringLiteral("Mitschnitt_COM_1.txt")),
              FramedBlock(picture, sim::DataForm::Hex) + "\r\n" + FramedBlock(picture, sim::DataForm::Raw));
    const QString config = m_dir->filePath(QStringLiteral("config"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_dir->path());
    // The recording's path is taken from the folder started in.
    p.start(QStringLiteral(BRAVELKO_APP_PATH), folder + QStringList{QStringLiteral("Mitschnitt_COM_1.txt")});
    QVERIFY(p.waitForStarted());
    const QString pictures = m_dir->filePath(QStringLiteral("Ordner"));
    // Counts finished lines only: header and two entries make 3 - 1 = 2. No file yet gives 0 and
    // an empty one -1, so the wait below goes on in both cases.
    auto journalLines = [&] {
        QFile f(pictures + QStringLiteral("/Bilder.tsv"));
        if (!f.open(QIODevice::ReadOnly))
            return qsizetype(0);
        return qsizetype(f.readAll().count('\n')) - 1; // less the header
    };
    QTRY_COMPARE_WITH_TIMEOUT(journalLines(), 2, 60000);
    // The link exists only while the program runs, so this is read before kill(). It shows that
    // the program has moved into the picture folder, although the recording was named relative to
    // the folder it started in.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(p.processId())).symLinkTarget(), pictures);
    QCOMPARE(QDir(pictures).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 2);
    QFile journal(pictures + QStringLiteral("/Bilder.tsv"));
    QVERIFY(journal.open(QIODevice::ReadOnly));
    // Splitting "header, a, b", each ended by a newline, gives four pieces; mid(1, 2) drops the
    // header and the empty last one.
    const QList<QByteArray> lines = journal.readAll().split('\n').mid(1, 2);
    // value(3) is the fourth column; a line with fewer columns gives an empty value and fails the
    // check instead of reading past the end.
    for (const QByteArray &l : lines)
        QVERIFY2(l.split('\t').value(3) == "Bild", l.constData());
    // The folder was for this run: nothing kept for the next start.
    QVERIFY(!QFileInfo::exists(config + QStringLiteral("/bravelko/bravelko.conf")));
    // The program would keep running with its window open. Waiting for its end makes sure it no
    // longer uses the folder when cleanup() deletes it.
    p.kill();
    QVERIFY(p.waitForFinished());
}

QTEST_MAIN(TestCommandLine)
#include "test_commandline.moc"
