// The picture journal: its line format and the escapes of names, the
// header that comes first and once, whole lines from several writers at
// once, a journal removed while open, what stands at the journal's name
// (only this program's journal is written into), a line cut short, and a
// journal that can't be written (told once, then again only after it could
// be written meanwhile), a last line left without its line break, a header
// a spreadsheet saved, and the header's own file. The full disk is in
// test_faults.

#include "decode/files/Journal.h"

#include "FileSizeLimit.h"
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

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using decode::Journal;
using decode::JournalEntry;

namespace {

// Builds the part of a BlockVerdict that these tests set; its other fields keep their defaults. A
// width and height of 0 stand for a size not known, which a journal line shows as two empty
// columns.
decode::BlockVerdict verdict(decode::Verdict v, std::uint32_t width = 0, std::uint32_t height = 0)
{
    decode::BlockVerdict b;
    b.verdict = v;
    b.width = width;
    b.height = height;
    return b;
}

// Creates the file or replaces what it held, and returns false if it can't be opened or takes
// fewer bytes than given. Empty `bytes` count as success (0 == 0), which is how the "empty file"
// case gets its file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const QByteArray header = "Zeit\tDatei\tBytes\tBefund\tBreite\tHöhe\tQuelle\tBlock ab Byte\tBlock bis Byte\n";
const QByteArray earlierLine =
    "2024-05-01T14:35:02+02:00\tKamera_1.jpg\t20480\tBild\t640\t480\tMitschnitt_COM_99.txt\t295\t20789";

// Writer `w`'s lines: `each` of them, of some length.
void appendLines(const std::string &folder, int w, int each)
{
    Journal journal(folder);
    JournalEntry e;
    e.source = std::string(200, char('a' + w));
    for (int i = 0; i < each; ++i) {
        e.fileName = "W" + std::to_string(w) + "_" + std::to_string(i) + ".jpg";
        e.blockStart = std::uint64_t(i);
        e.blockEnd = std::uint64_t(i) + 1;
        (void)journal.Append(e);
    }
}

// Lines as appendLines() writes them, each whole, each writer's in its
// order, `each` of every writer's.
void checkWriterLines(const QList<QByteArray> &lines, int writers, int each)
{
    const QRegularExpression whole(
        QStringLiteral("^[^\t]+\tW(\\d)_(\\d+)\\.jpg\t0\tkein JPEG\t\t\t([a-d])\\3{199}\t\\2\t\\d+$"));
    QCOMPARE(lines.size(), writers * each);
    QList<int> next(writers, 0);
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch m = whole.match(QString::fromUtf8(line));
        QVERIFY2(m.hasMatch(), line.left(80).constData());
        const int w = m.captured(1).toInt();
        QCOMPARE(m.captured(3), QString(QChar('a' + w)));
        QCOMPARE(m.captured(2).toInt(), next[w]++);
    }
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
    void escapedNames_data();
    void escapedNames();
    void unescapeLeavesOtherBackslashes_data();
    void unescapeLeavesOtherBackslashes();
    void headerFirstAndOnce();
    void severalWritersKeepWholeLines();
    void removedJournalBegunAnew();
    void unwritableToldOnce();
    void onlyItsOwnJournalWritten_data();
    void onlyItsOwnJournalWritten();
    void lineCutShortTakenBack();
    void lastLineWithoutBreak_data();
    void lastLineWithoutBreak();
    void spreadsheetHeader_data();
    void spreadsheetHeader();
    void headerFileNeverFollowsALink_data();
    void headerFileNeverFollowsALink();

private:
    // Held by pointer so that init() can put a new folder in place for each row; destroying the
    // object removes the folder and its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_oldTz;
    // Kept apart from m_oldTz because an empty TZ and no TZ at all both read as an empty value,
    // but have to be put back differently.
    bool m_hadTz = false;
};

// The time zone is remembered before every row, though localTime() is the one test that changes
// it, so cleanup() can restore it without knowing which test ran.
void TestJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here keeps the test function from running, so the tests can use m_dir without
    // checking it again.
    QVERIFY(m_dir->isValid());
    m_hadTz = qEnvironmentVariableIsSet("TZ");
    m_oldTz = qgetenv("TZ");
}

// Runs after a failed row too. QCOMPARE and QVERIFY leave the test function at once on failure, so
// restoring the zone at the end of localTime() would be skipped just then.
void TestJournal::cleanup()
{
    if (m_hadTz)
        qputenv("TZ", m_oldTz);
    else
        qunsetenv("TZ");
    // The C library keeps its own reading of TZ; without this call the zone of the last row could
    // stay in force for the tests that follow.
    tzset();
    m_dir.reset();
}

// The verdict travels as an int and is cast back in line(). The casts to quint64 and qint64 are
// needed because a row's values must have exactly the types of their columns.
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
    // A block start of 0 is a real place, the first byte, and is written as "0". That is why -1
    // and not 0 marks a place not known. For width and height it is the other way round: 0 gives
    // an empty column.
    QTest::newRow("hex text, no size") << "Kamera_7.jpg" << quint64(9210) << int(V::HexText) << 0 << 0 << "/tmp/a.txt"
                                       << qint64(0) << qint64(9224)
                                       << "Kamera_7.jpg\t9210\tHex-Text\t\t\t/tmp/a.txt\t0\t9224\n";
    // Size and place are independent of each other: here 64 and 48 are filled in while both block
    // columns stay empty, and the line still ends with its two tabs.
    QTest::newRow("cut, size from its header")
        << "K_1.jpg" << quint64(100) << int(V::Cut) << 64 << 48 << "a.txt" << qint64(-1) << qint64(-1)
        << "K_1.jpg\t100\tabgeschnitten\t64\t48\ta.txt\t\t\n";
    QTest::newRow("raw bytes, no place") << "K_2.jpg" << quint64(5) << int(V::RawBytes) << 0 << 0 << "Empfang"
                                         << qint64(-1) << qint64(-1) << "K_2.jpg\t5\tRohdaten\t\t\tEmpfang\t\t\n";
    // A byte count of 0 is written as "0", unlike a width of 0, which leaves its column empty.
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
        << "a\\tb.jpg\t1\tkein JPEG\t\t\tx\\r\\ny.txt\t\t\n";
}

// The expected text leaves out the time, whose wording depends on the zone of the machine; the
// time is checked separately as a point in time.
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
    // The leading :: is needed, as the fetched int `verdict` hides the helper function of the same
    // name.
    e.verdict = ::verdict(decode::Verdict(verdict), std::uint32_t(width), std::uint32_t(height));
    e.source = source.toStdString();
    // The start alone decides. With -1 neither field is touched, and the entry goes to
    // JournalLine() as one without a place.
    if (start >= 0) {
        e.blockStart = std::uint64_t(start);
        e.blockEnd = std::uint64_t(end);
    }
    // This is 12:35:02 UTC on 1 May 2024, the same moment as in the summer time row of
    // localTime_data().
    const std::time_t when = 1714566902;
    const QString line = QString::fromStdString(decode::JournalLine(e, when));
    const QString time = line.section('\t', 0, 0);
    // The + 1 steps over the tab after the time, so the rest begins with the file name.
    QCOMPARE(line.mid(time.size() + 1), expected);
    // QDateTime compares moments, not wording: 14:35:02+02:00 and 12:35:02+00:00 are equal, so
    // this holds in any zone the test runs in.
    QCOMPARE(QDateTime::fromString(time, Qt::ISODate), QDateTime::fromSecsSinceEpoch(when));
    // As many fields as the header has.
    QCOMPARE(line.count('\t'), QString::fromStdString(decode::JournalHeader()).count('\t'));
}

// In a POSIX rule the sign runs against the usual one: CET-1 is one hour ahead of UTC, NST3:30 is
// three and a half hours behind it.
void TestJournal::localTime_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<qint64>("when");
    QTest::addColumn<QString>("expected");
    // Zones as POSIX rules: no time-zone data needed.
    QTest::newRow("summer time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1714566902)
                                 << "2024-05-01T14:35:02+02:00";
    // The moment is 12:00:00 UTC. In January the rule's standard time applies, so one hour is
    // added and not two.
    QTest::newRow("winter time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1704110400)
                                 << "2024-01-01T13:00:00+01:00";
    // 12:00 less 3:30 is 08:30. The row covers an offset that is negative and has minutes, where
    // hours and minutes must share one sign.
    QTest::newRow("west of UTC, half hours")
        << QByteArray("NST3:30") << qint64(1704110400) << "2024-01-01T08:30:00-03:30";
    // UTC is written as +00:00, not as "Z", so the time has the same form in each zone.
    QTest::newRow("UTC") << QByteArray("UTC0") << qint64(0) << "1970-01-01T00:00:00+00:00";
}

void TestJournal::localTime()
{
    QFETCH(QByteArray, tz);
    QFETCH(qint64, when);
    QFETCH(QString, expected);
    // TZ has to be set before tzset() reads it; cleanup() puts the old value back.
    qputenv("TZ", tz);
    tzset();
    QCOMPARE(QString::fromStdString(decode::LocalTimeIso8601(std::time_t(when))), expected);
}

// Names are bytes here and not QString, since some of them are not valid UTF-8 and a QString could
// not carry them unchanged. The raw strings show the field as it stands in the journal.
void TestJournal::escapedNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("tab") << QByteArray("a\tb.jpg") << QByteArray(R"(a\tb.jpg)");
    QTest::newRow("CR and LF") << QByteArray("x\r\ny.txt") << QByteArray(R"(x\r\ny.txt)");
    // The path contains a backslash followed by "r". Were it not doubled, reading the field back
    // would turn these two characters into a carriage return and name another file.
    QTest::newRow("backslashes of a Windows path")
        << QByteArray(R"(C:\Aufnahmen\rec.bin)") << QByteArray(R"(C:\\Aufnahmen\\rec.bin)");
    // A backslash before "t" is no tab, and must not come back as one.
    QTest::newRow("backslash, then t") << QByteArray(R"(a\tb)") << QByteArray(R"(a\\tb)");
    // The input uses octal escapes because a hex escape in C++ takes all hex digits that follow:
    // "\x01b" would be the single byte 0x1B and not 0x01 and a "b".
    QTest::newRow("other control characters")
        << QByteArray("a\001b\033[31m\177") << QByteArray(R"(a\x01b\x1B[31m\x7F)");
    // 0xFC is "ü" in Latin-1 but no valid UTF-8, so the byte is written as \xFC and the journal
    // stays UTF-8 while the name can still be recovered.
    QTest::newRow("Latin-1 umlaut") << QByteArray("Gr\xFCn.jpg") << QByteArray(R"(Gr\xFCn.jpg)");
    // 0xC3 begins a two-byte character and the name ends before the second byte.
    QTest::newRow("UTF-8 cut short at the end") << QByteArray("a\xC3") << QByteArray(R"(a\xC3)");
    QTest::newRow("stray continuation byte") << QByteArray("a\200b") << QByteArray(R"(a\x80b)");
    // These two bytes would decode to "/", which UTF-8 allows in one byte only. The longer form is
    // invalid, so both bytes are escaped singly.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QByteArray(R"(\xC0\xAF)");
    // The bytes would give U+D800, half of a UTF-16 pair, which is not allowed in UTF-8 although
    // the byte pattern looks regular.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QByteArray(R"(\xED\xA0\x80)");
    // The bytes would give U+110000, the first value past the end of Unicode.
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QByteArray(R"(\xF4\x90\x80\x80)");
    // Characters of two, three and four bytes, so each valid length of a multi-byte sequence is
    // seen to pass unchanged.
    QTest::newRow("UTF-8 stays") << QByteArray("Grün € 😀.jpg") << QByteArray("Grün € 😀.jpg");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestJournal::escapedNames()
{
    // The field names the real file: the escapes give its bytes back, and
    // the line keeps its fields.
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, field);
    QCOMPARE(QByteArray::fromStdString(decode::JournalEscape(name.toStdString())), field);
    // Both directions are checked against fixed text; a round trip alone would also pass if
    // neither function did anything.
    QCOMPARE(QByteArray::fromStdString(decode::JournalUnescape(field.toStdString())), name);

    JournalEntry e;
    // The same name goes in as file and as source, since both columns need the escaping.
    e.fileName = name.toStdString();
    e.source = name.toStdString();
    const QByteArray line = QByteArray::fromStdString(decode::JournalLine(e, 1714566902));
    QVERIFY(line.endsWith('\n'));
    // The last byte is the line's own end; a line break anywhere before it would split the entry
    // in two.
    QVERIFY(!line.chopped(1).contains('\n'));
    QVERIFY(!line.contains('\r'));
    const QList<QByteArray> fields = line.chopped(1).split('\t');
    QCOMPARE(fields.size(), QByteArray::fromStdString(decode::JournalHeader()).count('\t') + 1);
    // Field 1 is the file and field 6 the source, counted from the time as field 0.
    QCOMPARE(fields[1], field);
    QCOMPARE(fields[6], field);
    // Decoding puts a replacement character where bytes are not valid UTF-8, so encoding again
    // gives the same bytes just when the whole line was valid.
    QVERIFY(QString::fromUtf8(line).toUtf8() == line); // UTF-8 throughout
}

// Fields with a backslash that begins none of the known escapes: it is kept as it is, not dropped
// and not treated as an error.
void TestJournal::unescapeLeavesOtherBackslashes_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("bytes");
    // As a journal of an earlier version has them.
    QTest::newRow("no escape") << QByteArray(R"(C:\Daten\a.txt)") << QByteArray(R"(C:\Daten\a.txt)");
    QTest::newRow("trailing backslash") << QByteArray(R"(a\)") << QByteArray(R"(a\)");
    // An \x escape needs two hex digits. With one or none, all characters stay, and nothing is
    // read past the end of the field.
    QTest::newRow("x with one digit") << QByteArray(R"(\xF)") << QByteArray(R"(\xF)");
    QTest::newRow("x without digits") << QByteArray(R"(\xzz)") << QByteArray(R"(\xzz)");
    // JournalEscape() writes capital digits, but reading accepts small ones as well.
    QTest::newRow("lower-case digits") << QByteArray(R"(\xfc)") << QByteArray("\xFC");
}

// Tested in one direction only: escaping the bytes again would double their backslashes and not
// give the field back.
void TestJournal::unescapeLeavesOtherBackslashes()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, bytes);
    QCOMPARE(QByteArray::fromStdString(decode::JournalUnescape(field.toStdString())), bytes);
}

void TestJournal::headerFirstAndOnce()
{
    Journal journal(m_dir->path().toStdString());
    JournalEntry e;
    e.fileName = "Kamera_1.jpg";
    // Append() returns a message when there is something to tell, so an empty result is what a
    // written line gives.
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
    // split() took the line break away, so it is put back before comparing with the header, which
    // ends in one.
    QCOMPARE(lines[0] + '\n', QString::fromStdString(decode::JournalHeader()));
    // The header also as fixed text: the comparison with JournalHeader() would still pass if the
    // columns were renamed there.
    QCOMPARE(lines[0],
             QStringLiteral("Zeit\tDatei\tBytes\tBefund\tBreite\tHöhe\tQuelle\tBlock ab Byte\tBlock bis Byte"));
    QCOMPARE(lines[1].section('\t', 1, 1), QStringLiteral("Kamera_1.jpg"));
    QCOMPARE(lines[2].section('\t', 1, 1), QStringLiteral("Kamera_2.jpg"));
    QCOMPARE(lines[3].section('\t', 1, 1), QStringLiteral("Kamera_3.jpg"));
    QCOMPARE(lines[4], QString());
    // Nothing of the header's making is left about.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("Bilder.tsv")});
}

// Every thread has its own Journal on the shared folder, so the writers have nothing in common but
// the file. Results of Append() are not looked at in the threads; a lost line shows up in the
// count afterwards.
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
                // The block start repeats the number in the file name, so a line pieced together
                // from two entries can be told by numbers that differ.
                e.blockStart = std::uint64_t(i);
                e.blockEnd = std::uint64_t(i) + 1;
                (void)journal.Append(e);
            }
        });
    }
    // All writers must have finished before the file is read, or lines would still be missing.
    for (std::thread &t : threads)
        t.join();

    const QStringList lines =
        QString::fromUtf8(FileBytes(m_dir->filePath(QStringLiteral("Bilder.tsv")))).split('\n', Qt::SkipEmptyParts);
    // One header and 4 * 300 lines, 1201 in all. A second header or a lost line changes the count.
    QCOMPARE(lines.size(), 1 + writers * each);
    QCOMPARE(lines[0] + '\n', QString::fromStdString(decode::JournalHeader()));
    // The pattern refers back to its own captures: \3{199} wants the same letter 200 times in all,
    // and \2 wants the block start to equal the number in the file name. Bytes from another
    // writer's line break one or the other.
    const QRegularExpression whole(
        QStringLiteral("^[^\t]+\tW(\\d)_(\\d+)\\.jpg\t0\tkein JPEG\t\t\t([a-d])\\3{199}\t\\2\t\\d+$"));
    // The number expected next from each writer. Lines of different writers may alternate in any
    // way.
    QList<int> next(writers, 0);
    for (int k = 1; k < lines.size(); ++k) {
        const QRegularExpressionMatch m = whole.match(lines[k]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[k].left(80)));
        const int w = m.captured(1).toInt();
        // Writer 0 fills its source with "a", writer 3 with "d", so name and source must come from
        // the same writer.
        QCOMPARE(m.captured(3), QString(QChar('a' + w)));
        // Each writer's lines in its own order.
        QCOMPARE(m.captured(2).toInt(), next[w]++);
    }
}

// The same Journal object lives on across the removal. It must notice that the file is gone;
// otherwise the second line would go into a deleted file or into a new one without a header.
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
    // The header and Kamera_2; the line of Kamera_1 went with the removed file.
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
    // The message is returned to the caller, which decides where it is shown.
    const std::optional<std::string> first = journal.Append(e);
    QVERIFY(first);
    QCOMPARE(QString::fromStdString(*first),
             QStringLiteral("Bildjournal %1 kann nicht geschrieben werden: ist ein Ordner; "
                            "die Bilder werden weiter geschrieben")
                 .arg(path));
    // An empty result therefore does not prove that the line was written; Failing() tells that.
    QVERIFY(!journal.Append(e)); // the same failure: not told again
    QVERIFY(!journal.Append(e));

    // Mended: the line is written; a new failure later is told again.
    QVERIFY(QDir().rmdir(path));
    e.fileName = "Kamera_2.jpg";
    // A line that gets through ends the silence, which is what lets the last check expect a
    // message for the very same obstacle.
    QVERIFY(!journal.Append(e));
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));
    QVERIFY(journal.Append(e));
}

// The column `there` is a keyword that onlyItsOwnJournalWritten() turns into a link, file, folder
// or FIFO.
void TestJournal::onlyItsOwnJournalWritten_data()
{
    // What stands at the journal's name in the folder "bilder"; a file
    // "fremd.txt" beside the folder holds what another program wrote.
    QTest::addColumn<QString>("there");
    QTest::addColumn<QString>("told"); // %1: the journal's path; empty: written
    const QString link = QStringLiteral(
        "Bildjournal %1 wird nicht geschrieben: ist eine symbolische Verknüpfung; die Bilder werden weiter "
        "geschrieben");
    const QString foreign = QStringLiteral(
        "Bildjournal %1 wird nicht geschrieben: die erste Zeile ist keine Kopfzeile "
        "eines Bildjournals dieses Programms; die Bilder werden weiter geschrieben");
    const QString notRegular = QStringLiteral(
        "Bildjournal %1 wird nicht geschrieben: ist keine gewöhnliche Datei; die Bilder werden weiter geschrieben");
    QTest::newRow("symbolic link to another file") << "link" << link;
    // The link's target has a proper header here, so the refusal can't come from the content:
    // being a link is enough.
    QTest::newRow("symbolic link to a journal") << "link to journal" << link;
    // Opening such a link for writing would normally create its target, so the test also looks for
    // a new file "neu.txt".
    QTest::newRow("symbolic link to nothing") << "dangling link" << link;
    // A hard link is an ordinary file to the system and can't be refused as a link; the foreign
    // first line is what gives it away.
    QTest::newRow("hard link to another file") << "hard link" << foreign;
    QTest::newRow("another program's file") << "foreign" << foreign;
    // An empty file has no header line either, so it is left alone and not begun as a journal.
    QTest::newRow("empty file") << "empty" << foreign;
    QTest::newRow("folder") << "folder"
                            << "Bildjournal %1 kann nicht geschrieben werden: ist ein Ordner; die Bilder werden "
                               "weiter geschrieben";
    // Opening a FIFO for writing normally waits for a reader, and none comes here; a journal that
    // simply opened it would hang.
    QTest::newRow("FIFO") << "fifo" << notRegular;
    QTest::newRow("journal of an earlier version") << "earlier" << QString();
    QTest::newRow("nothing: a new journal") << "nothing" << QString();
}

void TestJournal::onlyItsOwnJournalWritten()
{
    QFETCH(QString, there);
    QFETCH(QString, told);
    // The journal gets a folder below m_dir so that "fremd.txt" can lie outside it, where a link
    // out of the folder would reach.
    const QString folder = m_dir->filePath(QStringLiteral("bilder"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/Bilder.tsv");
    const QString other = m_dir->filePath(QStringLiteral("fremd.txt"));
    // The header every version of the program has written, and a line of
    // an earlier one.
    const QByteArray header = "Zeit\tDatei\tBytes\tBefund\tBreite\tHöhe\tQuelle\tBlock ab Byte\tBlock bis Byte\n";
    const QByteArray journalBefore =
        header + "2024-05-01T14:35:02+02:00\tKamera_1.jpg\t20480\tBild\t640\t480\tMitschnitt_COM_99.txt\t295\t20789\n";
    const QByteArray foreign = "Name;Wert\nalt;1\n";
    QVERIFY(writeFile(other, there == "link to journal" ? journalBefore : foreign));
    // A relative target counts from the folder of the link, so "../fremd.txt" is the file beside
    // "bilder". QFile::link() makes symbolic links, hence the system call for the hard link.
    if (there == "link" || there == "link to journal")
        QVERIFY(QFile::link(QStringLiteral("../fremd.txt"), path));
    else if (there == "dangling link")
        QVERIFY(QFile::link(QStringLiteral("../neu.txt"), path));
    else if (there == "hard link")
        QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    else if (there == "foreign")
        QVERIFY(writeFile(path, foreign));
    else if (there == "empty")
        QVERIFY(writeFile(path, {}));
    else if (there == "folder")
        QVERIFY(QDir().mkdir(path));
    else if (there == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (there == "earlier")
        QVERIFY(writeFile(path, journalBefore));
    const QByteArray otherBefore = FileBytes(other);
    // The content is read for the one case that compares it later. Reading in every case would
    // block on the FIFO.
    const QByteArray pathBefore = there == "earlier" ? FileBytes(path) : QByteArray();
    // QDir::System is needed for the listing to include FIFOs and links that lead nowhere.
    const QStringList entriesBefore = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    Journal journal(folder.toStdString());
    JournalEntry e;
    e.fileName = "Kamera_2.jpg";
    const std::optional<std::string> first = journal.Append(e);
    e.fileName = "Kamera_3.jpg";
    const std::optional<std::string> second = journal.Append(e);
    if (told.isEmpty()) {
        QVERIFY2(!first, first->c_str());
        QVERIFY(!second);
        QVERIFY(!journal.Failing());
        QVERIFY(!journal.HadFailure());
        const QByteArray now = FileBytes(path);
        // An existing journal keeps its bytes and gets no second header; a new one begins with the
        // header.
        QVERIFY(now.startsWith(there == "earlier" ? pathBefore : header));
        // Two lines, each with its line break, split into three parts, the last of them empty.
        const QList<QByteArray> added = now.mid(there == "earlier" ? pathBefore.size() : header.size()).split('\n');
        QCOMPARE(added.size(), 3);
        QVERIFY(added[0].contains("\tKamera_2.jpg\t"));
        QVERIFY(added[1].contains("\tKamera_3.jpg\t"));
        return;
    }
    // Refused: told once, every line reported as not written, nothing
    // changed anywhere.
    QVERIFY(first);
    QCOMPARE(QString::fromStdString(*first), told.arg(path));
    QVERIFY(!second);
    // Failing() speaks of the present state and goes back to false once a line is written;
    // HadFailure() stays true from the first failure on.
    QVERIFY(journal.Failing());
    QVERIFY(journal.HadFailure());
    // For the links this is the file behind the journal's name, so a line written through the link
    // would show here.
    QCOMPARE(FileBytes(other), otherBefore);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), entriesBefore);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("neu.txt"))));
    if (there == "foreign" || there == "empty")
        QCOMPARE(FileBytes(path), there == "foreign" ? foreign : QByteArray());

    // Gone: the next line begins a journal of its own; the failure is
    // still part of this journal's history.
    QVERIFY(there == "folder" ? QDir().rmdir(path) : QFile::remove(path));
    // The same object goes on after the obstacle is removed, so the refusal must not be remembered
    // as final.
    e.fileName = "Kamera_4.jpg";
    QVERIFY(!journal.Append(e));
    QVERIFY(!journal.Failing());
    QVERIFY(journal.HadFailure());
    QVERIFY(FileBytes(path).startsWith(header));
    QVERIFY(FileBytes(path).contains("\tKamera_4.jpg\t"));
    // Removing a link takes away the name and not its target, and the new journal must be a file
    // of its own: "fremd.txt" is still as it was.
    QCOMPARE(FileBytes(other), otherBefore);
}

void TestJournal::lineCutShortTakenBack()
{
    // The file may grow by a few bytes only: the line goes in part of the
    // way, and that part is taken back.
    Journal journal(m_dir->path().toStdString());
    JournalEntry e;
    e.fileName = "Kamera_1.jpg";
    QVERIFY(!journal.Append(e));
    const QString path = m_dir->filePath(QStringLiteral("Bilder.tsv"));
    const QByteArray before = FileBytes(path);
    {
        // The inner block bounds the life of the limit; the append after it has to be able to grow
        // the file again.
        FileSizeLimit limit;
        // Ten bytes are fewer than the 25 of the time alone, so no line can fit, whatever its
        // names are.
        QVERIFY(limit.Impose(rlim_t(before.size()) + 10));
        e.fileName = "Kamera_2.jpg";
        const std::optional<std::string> failure = journal.Append(e);
        QVERIFY(failure);
        // The reason after the colon is left open; the test fixes only the wording before it.
        QVERIFY2(failure->starts_with("Bildjournal " + path.toStdString() + " kann nicht geschrieben werden: "),
                 failure->c_str());
        QVERIFY(journal.Failing());
        // Were the ten bytes left in the file, the next line would be joined to them and be
        // unreadable as an entry.
        QCOMPARE(FileBytes(path), before);
    }
    e.fileName = "Kamera_3.jpg";
    QVERIFY(!journal.Append(e));
    QVERIFY(!journal.Failing());
    const QByteArray after = FileBytes(path);
    QVERIFY(after.startsWith(before));
    QVERIFY(after.mid(before.size()).contains("\tKamera_3.jpg\t"));
    QVERIFY(after.endsWith('\n'));
    // Exactly one line break more: Kamera_3 was added, and nothing of Kamera_2 was made up for
    // later.
    QCOMPARE(after.count('\n'), before.count('\n') + 1);
}

void TestJournal::lastLineWithoutBreak_data()
{
    QTest::addColumn<int>("writers");
    QTest::addColumn<bool>("processes"); // or threads of one process
    QTest::newRow("one writer") << 1 << false;
    QTest::newRow("four threads at once") << 4 << false;
    QTest::newRow("four processes at once") << 4 << true;
}

void TestJournal::lastLineWithoutBreak()
{
    // A crash or an editor left the last line without its line break: it
    // stays as it was, the next line comes after the missing break, added
    // once however many writers append at the same moment; each writer is
    // told by the journal that added it.
    QFETCH(int, writers);
    QFETCH(bool, processes);
    constexpr int each = 200;
    const QString path = m_dir->filePath(QStringLiteral("Bilder.tsv"));
    const QByteArray before = header + earlierLine;
    QVERIFY(writeFile(path, before));
    const std::string folder = m_dir->path().toStdString();

    if (writers == 1) {
        Journal journal(folder);
        JournalEntry e;
        e.fileName = "Kamera_2.jpg";
        QVERIFY(!journal.Append(e));
        QCOMPARE(journal.TakeNote(), std::optional<std::string>("Bildjournal " + path.toStdString()
                                                                + ": die letzte Zeile war nicht abgeschlossen; ein "
                                                                  "Zeilenumbruch wurde ergänzt"));
        QCOMPARE(journal.TakeNote(), std::optional<std::string>());
        e.fileName = "Kamera_3.jpg";
        QVERIFY(!journal.Append(e));
        QCOMPARE(journal.TakeNote(), std::optional<std::string>());
        const QByteArray now = FileBytes(path);
        QVERIFY(now.startsWith(before + '\n'));
        const QList<QByteArray> added = now.mid(before.size() + 1).split('\n');
        QCOMPARE(added.size(), 3);
        QVERIFY(added[0].contains("\tKamera_2.jpg\t"));
        QVERIFY(added[1].contains("\tKamera_3.jpg\t"));
        QCOMPARE(added[2], QByteArray());
        return;
    }

    if (processes) {
        // The children wait for the pipe to close, then all begin.
        int start[2];
        QCOMPARE(::pipe(start), 0);
        std::vector<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            const pid_t pid = ::fork();
            QVERIFY(pid >= 0);
            if (pid == 0) {
                ::close(start[1]);
                char c;
                while (::read(start[0], &c, 1) < 0 && errno == EINTR) {}
                appendLines(folder, w, each);
                ::_exit(0);
            }
            children.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);
        for (const pid_t pid : children) {
            int status = 0;
            QCOMPARE(::waitpid(pid, &status, 0), pid);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    } else {
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back([w, folder] { appendLines(folder, w, each); });
        for (std::thread &t : threads)
            t.join();
    }
    const QByteArray now = FileBytes(path);
    QVERIFY(now.startsWith(before + '\n'));
    QVERIFY(now.endsWith('\n'));
    checkWriterLines(now.mid(before.size() + 1).chopped(1).split('\n'), writers, each);
}

void TestJournal::spreadsheetHeader_data()
{
    // A journal a spreadsheet saved: a byte-order mark before it, CR LF
    // at the ends of its lines, the last one perhaps without.
    QTest::addColumn<QByteArray>("saved");
    const QByteArray crlf = QByteArray(header).replace("\n", "\r\n");
    const QByteArray bom = "\xEF\xBB\xBF";
    QTest::newRow("CR LF") << crlf + earlierLine + "\r\n";
    QTest::newRow("byte-order mark") << bom + header + earlierLine + "\n";
    QTest::newRow("byte-order mark and CR LF") << bom + crlf + earlierLine + "\r\n";
    QTest::newRow("CR LF, header alone") << crlf;
    QTest::newRow("byte-order mark and CR LF, no break at the end") << bom + crlf + earlierLine;
}

void TestJournal::spreadsheetHeader()
{
    // Taken as this program's journal: written on, every line so far as
    // it was, the new ones ending in LF.
    QFETCH(QByteArray, saved);
    const QString path = m_dir->filePath(QStringLiteral("Bilder.tsv"));
    QVERIFY(writeFile(path, saved));
    Journal journal(m_dir->path().toStdString());
    JournalEntry e;
    e.fileName = "Kamera_2.jpg";
    const std::optional<std::string> failure = journal.Append(e);
    QVERIFY2(!failure, failure->c_str());
    QVERIFY(!journal.Failing());
    QCOMPARE(journal.TakeNote().has_value(), !saved.endsWith('\n'));
    const QByteArray now = FileBytes(path);
    QVERIFY(now.startsWith(saved));
    const QByteArray added = now.mid(saved.size() + (saved.endsWith('\n') ? 0 : 1));
    QVERIFY(added.contains("\tKamera_2.jpg\t"));
    QVERIFY(added.endsWith('\n'));
    QVERIFY(!added.contains('\r'));
    QCOMPARE(added.count('\n'), 1);
}

void TestJournal::headerFileNeverFollowsALink_data()
{
    QTest::addColumn<int>("step");
    // The header's file is made at a name of its own, then linked in.
    QTest::newRow("every other name taken") << 2;
    // No name of its own could be made: the journal is made directly.
    QTest::newRow("every name taken") << 1;
}

void TestJournal::headerFileNeverFollowsALink()
{
    // Symbolic links to a file elsewhere stand where the header's own
    // file of this process may be made: none is followed, the file
    // elsewhere stays as it was, the links stay, and the journal is made.
    QFETCH(int, step);
    const QString other = m_dir->filePath(QStringLiteral("fremd.txt"));
    QVERIFY(writeFile(other, "Name;Wert\n"));
    const QString folder = m_dir->filePath(QStringLiteral("bilder"));
    QVERIFY(QDir().mkdir(folder));
    const QString prefix = QStringLiteral("%1/Bilder.tsv.neu.%2.").arg(folder).arg(::getpid());
    constexpr int names = 4000;
    for (int n = 0; n < names; n += step)
        QVERIFY(QFile::link(other, prefix + QString::number(n)));

    Journal journal(folder.toStdString());
    JournalEntry e;
    e.fileName = "Kamera_1.jpg";
    QVERIFY(!journal.Append(e));
    const QString path = folder + QStringLiteral("/Bilder.tsv");
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(FileBytes(path).startsWith(header));
    QVERIFY(FileBytes(path).contains("\tKamera_1.jpg\t"));
    QCOMPARE(FileBytes(other), QByteArray("Name;Wert\n"));
    for (int n = 0; n < names; n += step)
        QVERIFY(QFileInfo(prefix + QString::number(n)).isSymLink());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), names / step + 1);
}

// Runs without a display, as the tests need no window system. The moc file is included because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
