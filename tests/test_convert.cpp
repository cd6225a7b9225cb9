// bravelko-convert end to end: run as its own process on files made here.

#include "platform/Ticks.h"

#include "ConvertRun.h"
#include "TestFiles.h"

#include <QtTest>

namespace {

const QByteArray S = "CAM_B\r\n";
const QByteArray E = "CAM_E";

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
    void closedOutputEndsNoConversion();
    void zeroBytesDroppedInHexText_data();
    void zeroBytesDroppedInHexText();
    void usageErrors_data();
    void usageErrors();
    void help();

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
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), r.err);
    QStringList names;
    QCOMPARE(PicturesIn(m_work, &names), (QList<QByteArray>{a, "zwei", ""}));
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.size(), 5); // three pictures, the summary, and the final line break
    QCOMPARE(lines[0], (names[0] + " (11 Bytes)").toUtf8());
    QCOMPARE(lines[1], (names[1] + " (4 Bytes)").toUtf8());
    QCOMPARE(lines[2], (names[2] + " (0 Bytes)").toUtf8());
    QCOMPARE(lines[3], QByteArray("3 Bilder aus 2 Dateien geschrieben"));
    for (const QString &n : names)
        QVERIFY2(QRegularExpression("^Kamera_\\d+\\.jpg$").match(n).hasMatch(), qPrintable(n));
}

void TestConvert::hexWithNameAndDir()
{
    QVERIFY(QDir().mkpath("bilder"));
    writeFile("dump.txt", S + "FF D8 ff d9 \n00 \r" + E + "\n" + S + "01 02\r\n" + E);
    const Run r = convert({"--hex", "--name", "Garten", "--dir", "bilder", "dump.txt"});
    QCOMPARE(r.exitCode, 0);
    QStringList names;
    // The second block's last pair has no space after it and is lost.
    QCOMPARE(PicturesIn(m_work + "/bilder", &names), (QList<QByteArray>{QByteArray("\xFF\xD8\xFF\xD9\x00", 5), "\x01"}));
    QVERIFY(names[0].startsWith("Garten_"));
    QVERIFY(r.out.startsWith("bilder/" + names[0].toUtf8() + " (5 Bytes)\n"));
    QVERIFY(r.out.endsWith("\n2 Bilder aus 1 Datei geschrieben\n"));
    QVERIFY(PicturesIn(m_work).isEmpty());

    // --binary after --hex: the last one counts.
    const Run b = convert({"--hex", "--binary", "--dir", "bilder", "dump.txt"});
    QCOMPARE(b.exitCode, 0);
    QVERIFY(b.out.endsWith("\n2 Bilder aus 1 Datei geschrieben\n"));
    QVERIFY(PicturesIn(m_work + "/bilder").contains("01 02\r\n"));
}

void TestConvert::missingPictureFolderIsMade()
{
    writeFile("a.bin", S + "x" + E);
    const Run r = convert({"--dir", "neu/bilder", "a.bin"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(PicturesIn(m_work + "/neu/bilder"), QList<QByteArray>{"x"});

    // A file standing where the folder should be is reported.
    writeFile("belegt", "");
    const Run b = convert({"--dir", "belegt", "a.bin"});
    QCOMPARE(b.exitCode, 1);
    QVERIFY2(b.err.contains("Ordner belegt kann nicht angelegt werden"), b.err);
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
    QCOMPARE(r.exitCode, 0);
    QStringList names;
    const QList<QByteArray> pictures = PicturesIn(m_work, &names);
    QCOMPARE(pictures.size(), taken + 1);
    QCOMPARE(pictures.count("alt"), taken);
    QCOMPARE(pictures.last(), QByteArray("neu"));
    QVERIFY(names.last().section('_', -1).section('.', 0, 0).toULongLong() >= now + std::uint32_t(taken));
}

void TestConvert::fileThatCannotBeOpened_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("binary") << QStringList{} << "fehlt.bin" << QByteArray("Datei fehlt.bin kann nicht geöffnet werden");
    QTest::newRow("hex") << QStringList{"--hex"} << "fehlt.bin" << QByteArray("Datei fehlt.bin kann nicht geöffnet werden");
#if defined(Q_OS_LINUX)
    // Every read of it fails with an input/output error.
    const QByteArray notRead("Datei /proc/self/mem kann nicht gelesen werden: Ein-/Ausgabefehler");
    QTest::newRow("binary, read fails") << QStringList{} << "/proc/self/mem" << notRead;
    QTest::newRow("hex, read fails") << QStringList{"--hex"} << "/proc/self/mem" << notRead;
#endif
}

void TestConvert::fileThatCannotBeOpened()
{
    QFETCH(QStringList, options);
    QFETCH(QString, file);
    QFETCH(QByteArray, message);
    writeFile("good.txt", S + "41 " + E);
    const Run r = convert(options + QStringList{file, "good.txt"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), r.err);
    // The next file is still converted.
    QCOMPARE(PicturesIn(m_work).size(), 1);
    QVERIFY2(r.out.endsWith("\n1 Bild aus 1 Datei geschrieben\n"), r.out);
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
    p.start(QStringLiteral("/bin/sh"), {"-c", "\"$0\" --dir out many.bin | head -2 >/dev/null; exit \"$?\"",
                                        QStringLiteral(BRAVELKO_CONVERT_PATH)});
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.count("Standardausgabe kann nicht geschrieben werden") == 1, err);
    QCOMPARE(PicturesIn(m_work + "/out").size(), blocks);
#else
    QSKIP("needs a POSIX shell");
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
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(PicturesIn(m_work), (QList<QByteArray>{ZeroBytePicture(), ZeroBytePicture()}));
}

void TestConvert::pictureThatCannotBeWritten()
{
    writeFile("a.bin", S + "x" + E);
    // A save name in a folder that is not there can't be created.
    const Run r = convert({"--name", "gibt-es-nicht/Kamera", "a.bin"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(QRegularExpression("Datei gibt-es-nicht/Kamera_\\d+\\.jpg kann nicht erstellt werden")
                 .match(QString::fromUtf8(r.err))
                 .hasMatch(),
             r.err);
    QVERIFY(r.out.endsWith("0 Bilder aus 1 Datei geschrieben\n"));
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
}

void TestConvert::help()
{
    const Run r = convert({"--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith("Aufruf: bravelko-convert"));
    QVERIFY(r.out.contains("--hex"));
}

QTEST_GUILESS_MAIN(TestConvert)
#include "test_convert.moc"
