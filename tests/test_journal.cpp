// The picture journal: its line format, the header that comes first and
// once, whole lines from several writers at once, a journal removed while
// open, and a journal that can't be written (told once, then again only
// after it could be written meanwhile). The full disk is in test_faults.

#include "decode/Journal.h"

#include "TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using decode::Journal;
using decode::JournalEntry;

namespace {

decode::BlockVerdict verdict(decode::Verdict v, std::uint32_t width = 0, std::uint32_t height = 0)
{
    decode::BlockVerdict b;
    b.verdict = v;
    b.width = width;
    b.height = height;
    return b;
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void line_data();
    void line();
    void localTime_data();
    void localTime();
    void headerFirstAndOnce();
    void severalWritersKeepWholeLines();
    void removedJournalBegunAnew();
    void unwritableToldOnce();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_oldTz;
    bool m_hadTz = false;
};

void TestJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_hadTz = qEnvironmentVariableIsSet("TZ");
    m_oldTz = qgetenv("TZ");
}

void TestJournal::cleanup()
{
    if (m_hadTz)
        qputenv("TZ", m_oldTz);
    else
        qunsetenv("TZ");
    tzset();
    m_dir.reset();
}

void TestJournal::line_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("start"); // -1: not known
    QTest::addColumn<qint64>("end");
    QTest::addColumn<QString>("expected"); // after the time and its tab

    using V = decode::Verdict;
    QTest::newRow("picture from a capture file")
        << "Kamera_1080935.jpg" << quint64(20480) << int(V::Picture) << 640 << 480 << "Mitschnitt_COM_99.txt"
        << qint64(295) << qint64(20789)
        << "Kamera_1080935.jpg\t20480\tBild\t640\t480\tMitschnitt_COM_99.txt\t295\t20789\n";
    QTest::newRow("hex text, no size") << "Kamera_7.jpg" << quint64(9210) << int(V::HexText) << 0 << 0 << "/tmp/a.txt"
                                       << qint64(0) << qint64(9224)
                                       << "Kamera_7.jpg\t9210\tHex-Text\t\t\t/tmp/a.txt\t0\t9224\n";
    QTest::newRow("cut, size from its header")
        << "K_1.jpg" << quint64(100) << int(V::Cut) << 64 << 48 << "a.txt" << qint64(-1) << qint64(-1)
        << "K_1.jpg\t100\tabgeschnitten\t64\t48\ta.txt\t\t\n";
    QTest::newRow("raw bytes, no place") << "K_2.jpg" << quint64(5) << int(V::RawBytes) << 0 << 0 << "Empfang"
                                         << qint64(-1) << qint64(-1) << "K_2.jpg\t5\tRohdaten\t\t\tEmpfang\t\t\n";
    QTest::newRow("empty, umlauts") << "Grün_3.jpg" << quint64(0) << int(V::NotJpeg) << 0 << 0 << "Mitschnitt ä.txt"
                                    << qint64(7) << qint64(19)
                                    << "Grün_3.jpg\t0\tkein JPEG\t\t\tMitschnitt ä.txt\t7\t19\n";
    // Beyond 4 GiB: no 32-bit offset anywhere.
    QTest::newRow("offsets past 4 GiB") << "K_4.jpg" << quint64(1) << int(V::NotJpeg) << 0 << 0 << "big.bin"
                                        << qint64(5000000000) << qint64(5000000013)
                                        << "K_4.jpg\t1\tkein JPEG\t\t\tbig.bin\t5000000000\t5000000013\n";
    // A tab or a line break in a name would break the columns.
    QTest::newRow("tab and line break in names")
        << "a\tb.jpg" << quint64(1) << int(V::NotJpeg) << 0 << 0 << "x\r\ny.txt" << qint64(-1) << qint64(-1)
        << "a b.jpg\t1\tkein JPEG\t\t\tx  y.txt\t\t\n";
}

void TestJournal::line()
{
    QFETCH(QString, file);
    QFETCH(quint64, size);
    QFETCH(int, verdict);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, source);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(QString, expected);

    JournalEntry e;
    e.fileName = file.toStdString();
    e.size = size;
    e.verdict = ::verdict(decode::Verdict(verdict), std::uint32_t(width), std::uint32_t(height));
    e.source = source.toStdString();
    if (start >= 0) {
        e.blockStart = std::uint64_t(start);
        e.blockEnd = std::uint64_t(end);
    }
    const std::time_t when = 1714566902;
    const QString line = QString::fromStdString(decode::JournalLine(e, when));
    const QString time = line.section('\t', 0, 0);
    QCOMPARE(line.mid(time.size() + 1), expected);
    QCOMPARE(QDateTime::fromString(time, Qt::ISODate), QDateTime::fromSecsSinceEpoch(when));
    // As many fields as the header has.
    QCOMPARE(line.count('\t'), QString::fromStdString(decode::JournalHeader()).count('\t'));
}

void TestJournal::localTime_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<qint64>("when");
    QTest::addColumn<QString>("expected");
    // Zones as POSIX rules: no time-zone data needed.
    QTest::newRow("summer time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1714566902)
                                 << "2024-05-01T14:35:02+02:00";
    QTest::newRow("winter time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1704110400)
                                 << "2024-01-01T13:00:00+01:00";
    QTest::newRow("west of UTC, half hours")
        << QByteArray("NST3:30") << qint64(1704110400) << "2024-01-01T08:30:00-03:30";
    QTest::newRow("UTC") << QByteArray("UTC0") << qint64(0) << "1970-01-01T00:00:00+00:00";
}

void TestJournal::localTime()
{
    QFETCH(QByteArray, tz);
    QFETCH(qint64, when);
    QFETCH(QString, expected);
    qputenv("TZ", tz);
    tzset();
    QCOMPARE(QString::fromStdString(decode::LocalTimeIso8601(std::time_t(when))), expected);
}

void TestJournal::headerFirstAndOnce()
{
    Journal journal(m_dir->path().toStdString());
    JournalEntry e;
    e.fileName = "Kamera_1.jpg";
    QVERIFY(!journal.Append(e));
    e.fileName = "Kamera_2.jpg";
    QVERIFY(!journal.Append(e));
    // A second writer on the same folder adds to it, without a header.
    Journal other(m_dir->path().toStdString());
    e.fileName = "Kamera_3.jpg";
    QVERIFY(!other.Append(e));

    const QString path = m_dir->filePath(QStringLiteral("Bilder.tsv"));
    QCOMPARE(QString::fromStdString(journal.Path()), path);
    const QStringList lines = QString::fromUtf8(FileBytes(path)).split('\n');
    QCOMPARE(lines.size(), 5); // header, three lines, and the empty rest after the last break
    QCOMPARE(lines[0] + '\n', QString::fromStdString(decode::JournalHeader()));
    QCOMPARE(lines[0],
             QStringLiteral("Zeit\tDatei\tBytes\tBefund\tBreite\tHöhe\tQuelle\tBlock ab Byte\tBlock bis Byte"));
    QCOMPARE(lines[1].section('\t', 1, 1), QStringLiteral("Kamera_1.jpg"));
    QCOMPARE(lines[2].section('\t', 1, 1), QStringLiteral("Kamera_2.jpg"));
    QCOMPARE(lines[3].section('\t', 1, 1), QStringLiteral("Kamera_3.jpg"));
    QCOMPARE(lines[4], QString());
    // Nothing of the header's making is left about.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("Bilder.tsv")});
}

void TestJournal::severalWritersKeepWholeLines()
{
    // Four writers begin the journal at the same moment and append at once:
    // one header, before every line, and every line whole.
    constexpr int writers = 4, each = 300;
    std::vector<std::thread> threads;
    threads.reserve(writers);
    const std::string folder = m_dir->path().toStdString();
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w, folder] {
            Journal journal(folder);
            JournalEntry e;
            e.source = std::string(200, char('a' + w)); // lines of some length
            for (int i = 0; i < each; ++i) {
                e.fileName = "W" + std::to_string(w) + "_" + std::to_string(i) + ".jpg";
                e.blockStart = std::uint64_t(i);
                e.blockEnd = std::uint64_t(i) + 1;
                (void)journal.Append(e);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();

    const QStringList lines =
        QString::fromUtf8(FileBytes(m_dir->filePath(QStringLiteral("Bilder.tsv")))).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + writers * each);
    QCOMPARE(lines[0] + '\n', QString::fromStdString(decode::JournalHeader()));
    const QRegularExpression whole(
        QStringLiteral("^[^\t]+\tW(\\d)_(\\d+)\\.jpg\t0\tkein JPEG\t\t\t([a-d])\\3{199}\t\\2\t\\d+$"));
    QList<int> next(writers, 0);
    for (int k = 1; k < lines.size(); ++k) {
        const QRegularExpressionMatch m = whole.match(lines[k]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[k].left(80)));
        const int w = m.captured(1).toInt();
        QCOMPARE(m.captured(3), QString(QChar('a' + w)));
        // Each writer's lines in its own order.
        QCOMPARE(m.captured(2).toInt(), next[w]++);
    }
}

void TestJournal::removedJournalBegunAnew()
{
    Journal journal(m_dir->path().toStdString());
    JournalEntry e;
    e.fileName = "Kamera_1.jpg";
    QVERIFY(!journal.Append(e));
    const QString path = m_dir->filePath(QStringLiteral("Bilder.tsv"));
    QVERIFY(QFile::remove(path));
    e.fileName = "Kamera_2.jpg";
    QVERIFY(!journal.Append(e));
    const QStringList lines = QString::fromUtf8(FileBytes(path)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0] + '\n', QString::fromStdString(decode::JournalHeader()));
    QCOMPARE(lines[1].section('\t', 1, 1), QStringLiteral("Kamera_2.jpg"));
}

void TestJournal::unwritableToldOnce()
{
    // A folder of that name stands where the journal would be: it can't be
    // written, for any user.
    const QString path = m_dir->filePath(QStringLiteral("Bilder.tsv"));
    QVERIFY(QDir().mkdir(path));
    Journal journal(m_dir->path().toStdString());
    JournalEntry e;
    e.fileName = "Kamera_1.jpg";
    const std::optional<std::string> first = journal.Append(e);
    QVERIFY(first);
    QCOMPARE(QString::fromStdString(*first),
             QStringLiteral("Bildjournal %1 kann nicht geschrieben werden: ist ein Ordner; "
                            "die Bilder werden weiter geschrieben")
                 .arg(path));
    QVERIFY(!journal.Append(e)); // the same failure: not told again
    QVERIFY(!journal.Append(e));

    // Mended: the line is written; a new failure later is told again.
    QVERIFY(QDir().rmdir(path));
    e.fileName = "Kamera_2.jpg";
    QVERIFY(!journal.Append(e));
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));
    QVERIFY(journal.Append(e));
}

QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
