// The block scanner, hex decoding, picture naming and writing, and the
// loading of recordings.

#include "decode/files/BlockWriter.h"
#include "decode/files/PendingFile.h"
#include "decode/scan/Recording.h"
#include "decode/scan/TextMode.h"
#include "decode/Scanner.h"
#include "decode/files/Verdict.h"
#include "platform/core/SystemReason.h"
#include "platform/core/Errors.h"
#include "platform/core/Ticks.h"

#include "FakeTime.h"
#include "JpegFixtures.h"
#include "tools/sim/Block.h"
#include "tests/decode_testing/ConvertScan.h"
#include "tests/decode_testing/RecordingFile.h"
#include "ReferenceScan.h"
#include "TestFiles.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include "FileSizeLimit.h"

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Copies each payload into its own string, because the callback gets only a view of the scanned
// text. The callback returns true each time, yet a live mode still hands over one block at most:
// in the scanCases row "three blocks" the conversion modes give three payloads and the live modes
// one.
Blocks fastScan(std::string_view s, decode::ScanMode mode)
{
    Blocks blocks;
    decode::ScanBlocks(s, mode, [&](std::string_view bytes) {
        blocks.emplace_back(bytes);
        return true;
    });
    return blocks;
}

// The order is relied on: scanCases lines this array up with its four expected columns by index
// and takes indexes 0 and 1 as the conversion modes, 2 and 3 as the live ones. A new mode put in
// between would shift both.
constexpr decode::ScanMode allModes[] = {decode::ScanMode::ConvertHex, decode::ScanMode::ConvertBinary,
                                         decode::ScanMode::LiveHex, decode::ScanMode::LiveRaw};

const char *modeName(decode::ScanMode mode)
{
    switch (mode) {
    case decode::ScanMode::ConvertHex: return "conversion hex";
    case decode::ScanMode::ConvertBinary: return "conversion binary";
    case decode::ScanMode::LiveHex: return "live hex";
    case decode::ScanMode::LiveRaw: return "live raw";
    }
    return "?";
}

// The size is passed along because payloads hold bytes of value 0; built from the pointer alone,
// the array would end at the first of them.
QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}
// The way back from bytes(), again with an explicit size so that zero bytes survive.
std::string str(const QByteArray &b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

// Gives the scanner's result the type of the data columns, so that a whole result is compared at
// once, number and order of blocks included. A block with an empty payload stays as an empty entry
// and is not the same as no block.
QByteArrayList toList(const Blocks &blocks)
{
    QByteArrayList list;
    for (const std::string &b : blocks)
        list << bytes(b);
    return list;
}

// Pairs each followed by a space, 16 to a line, lines ended by CR LF, as
// the device sends them.
std::string deviceHex(std::string_view data)
{
    // A full line is 16 pairs of 3 characters and CR LF, 50 characters in all, so 32 bytes of data
    // take two lines.
    return sim::FormatHexPayload(data, 16);
}

// A small baseline JPEG picture, made with libjpeg; the shade tells
// pictures of the same size apart.
std::string makeJpeg(int width, int height, int shade)
{
    fixtures::JpegOptions o;
    o.width = width;
    o.height = height;
    // Shades 1, 2 and 3 give the hues 70, 140 and 210. The remainder keeps the hue within 0 to
    // 359, the range fromHsv() takes.
    o.top = QColor::fromHsv((shade * 70) % 360, 200, 220);
    return str(fixtures::EncodeJpeg(o));
}

// Truncates, so a test can reuse one name for ever shorter contents. A failing check in here
// returns from this helper only: the test is marked as failed, but its caller runs on. Names
// without a folder land in the temporary folder that initTestCase makes the current one.
void writeFile(const QString &name, const std::string &content)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content.data(), qint64(content.size())), qint64(content.size()));
}

// A file that can't be opened gives a text naming it instead of an empty string, so a comparison
// with an expected empty picture can't pass by accident and the failure message shows which file
// was wanted.
std::string readFile(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing " + name.toStdString() + ">";
    return str(f.readAll());
}

using FakeTicks = faketime::ListedTicks;

// Counts the rows the decoder delivers, with the bounds of the picture
// area at 1/8 of the largest picture.
class CountingSink : public decode::JpegRowSink {
public:
    unsigned MaxWidth() const override { return decode::MaxJpegEighthSide; }
    unsigned MaxHeight() const override { return decode::MaxJpegEighthSide; }
    bool Begin(unsigned w, unsigned h, int c) override
    {
        width = w;
        height = h;
        components = c;
        return true;
    }
    // Rows must come as 0, 1, 2 and so on. Each is compared with the count of rows before it:
    // after row 0 a row 2 meets a count of 1, and inOrder stays false from then on, whatever
    // follows.
    void Row(unsigned y, const unsigned char *) override
    {
        inOrder = inOrder && y == rows;
        ++rows;
    }
    // These stay 0 when the decoder never calls Begin(), as for data it refuses;
    // decoderStopsWhereItShould takes a height of 0 as the sign that there is no scale to check.
    unsigned width = 0, height = 0, rows = 0;
    int components = 0;
    bool inOrder = true;
};

// Seven characters, the length the scanner skips from the start of the marker, whatever the last
// two of them are. With "CAM_B\nFF D8 " the skip takes the LF and the first F, so the payload
// begins with "F D8 ".
const std::string S = "CAM_B\r\n";
const std::string E = "CAM_E";

} // namespace

class TestDecode : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void decodeHexPair_data();
    void decodeHexPair();

    void scanCases_data();
    void scanCases();
    void scanMatchesReferenceOnRandomText();
    void scanMatchesReferenceOnLargeHexText();
    void pairStridesMatchReference_data();
    void pairStridesMatchReference();
    void scanGoingOnMatchesScanFromStart();

    void jpegThroughBothModes();
    void severalBlocksGiveFilesInOrder();

    void normalizeText_data();
    void normalizeText();
    void normalizeMatchesReferenceOnRandomText();
    void loadingFiles();
    void fileThatCannotBeOpened();

    void naming();
    void stampSet();
    void secondConversionIntoAFullFolder_data();
    void secondConversionIntoAFullFolder();
    void listingNamesEachBlockOnce_data();
    void listingNamesEachBlockOnce();
    void skipExistingWhateverTheBounds_data();
    void skipExistingWhateverTheBounds();
    void writeErrors();
    void temporaryNames_data();
    void temporaryNames();
    void namesFatRefuses_data();
    void namesFatRefuses();

    void hexTextRule_data();
    void hexTextRule();
    void verdicts_data();
    void verdicts();
    void decoderStopsWhereItShould_data();
    void decoderStopsWhereItShould();
    void unreadableFileEndsTheData();
    void rowLayouts_data();
    void rowLayouts();
    void decodesOnManyThreadsAtOnce();

private:
    QString freshDir(const char *name);
    // Holds all files the tests write by name and is removed with the test object.
    QTemporaryDir m_tmp;
};

// Makes the temporary folder the current one, so that plain names such as "picture.txt" or
// "no-such-folder" never touch the folder the program was started in. When a check in this slot
// fails, Qt Test skips the test functions.
void TestDecode::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY(QDir::setCurrent(m_tmp.path()));
}

// Gives an existing folder without visible files. The emptying matters where one name is used over
// and over: scanCases asks for "cases" once per row and mode, and a picture left by the round
// before would take a name and be counted. Hidden files and subfolders are left alone.
QString TestDecode::freshDir(const char *name)
{
    QDir dir(m_tmp.path());
    dir.mkpath(name);
    QDir sub(dir.filePath(name));
    for (const QString &f : sub.entryList(QDir::Files))
        sub.remove(f);
    return sub.path();
}

// Each character gives four bits, the first the upper ones: '1' and '9' make 1 * 16 + 9 = 0x19. A
// character that is no hex digit counts 0 and does not spoil its neighbour, so 'G' and '1' still
// give 0x01.
void TestDecode::decodeHexPair_data()
{
    QTest::addColumn<char>("first");
    QTest::addColumn<char>("second");
    QTest::addColumn<int>("value");
    QTest::newRow("digits") << '1' << '9' << 0x19;
    QTest::newRow("capitals") << 'F' << 'A' << 0xFA;
    QTest::newRow("small letters like capitals") << 'f' << 'd' << 0xFD;
    QTest::newRow("mixed") << 'c' << 'B' << 0xCB;
    QTest::newRow("G is no digit") << 'G' << '1' << 0x01;
    QTest::newRow("g is no digit") << '1' << 'g' << 0x10;
    QTest::newRow("space and CR") << ' ' << '\r' << 0x00;
    // Where char is signed, 0xFF arrives as -1. It must count as no digit like any other
    // character, also when the value serves as an index.
    QTest::newRow("high byte") << char(0xFF) << '7' << 0x07;
}

// The result is widened to int before the comparison, so it has to come as 0 to 255: a signed 0xFA
// would turn into -6 and fail.
void TestDecode::decodeHexPair()
{
    QFETCH(char, first);
    QFETCH(char, second);
    QFETCH(int, value);
    QCOMPARE(int(decode::DecodeHexPair(first, second)), value);
}

// One row holds a text and the payloads expected from each mode, in the order of allModes. An
// empty list means that no block is found; a list with one empty entry means a block without
// payload, for which scanCases expects a file of 0 bytes. In the hex modes every space makes one
// byte out of the two characters before it, and nothing else makes one.
void TestDecode::scanCases_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("convertHex");
    QTest::addColumn<QByteArrayList>("convertBinary");
    QTest::addColumn<QByteArrayList>("liveHex");
    QTest::addColumn<QByteArrayList>("liveRaw");
    using L = QByteArrayList;
    auto row = [](const char *name, const std::string &text, const L &ch, const L &cb, const L &lh, const L &lr) {
        QTest::newRow(name) << bytes(text) << ch << cb << lh << lr;
    };

    row("four pairs", S + "FF D8 FF D9 " + E, L{"\xFF\xD8\xFF\xD9"}, L{"FF D8 FF D9 "}, L{"\xFF\xD8\xFF\xD9"},
        L{"FF D8 FF D9 "});
    // D8 is followed by CR and not by a space, so it is never decoded. The next space comes after
    // the second FF, which gives FF FF D9.
    row("line break in place of a space", S + "FF D8\r\nFF D9 " + E, L{"\xFF\xFF\xD9"}, L{"FF D8\r\nFF D9 "},
        L{"\xFF\xFF\xD9"}, L{"FF D8\r\nFF D9 "});
    row("small letters", S + "ff d8 " + E, L{"\xFF\xD8"}, L{"ff d8 "}, L{"\xFF\xD8"}, L{"ff d8 "});
    // At the second space the two characters before it are 'F' and a space; the space counts 0,
    // which gives F0.
    row("two spaces make a pair of F and space", S + "FF  D8 " + E, L{"\xFF\xF0\xD8"}, L{"FF  D8 "}, L{"\xFF\xF0\xD8"},
        L{"FF  D8 "});
    row("binary letters and a space", S + "ABC " + E, L{"\xBC"}, L{"ABC "}, L{"\xBC"}, L{"ABC "});
    // The conversion modes go on to the end of the text, while the live modes stop after the first
    // whole block.
    row("three blocks", S + "01 " + E + S + "02 " + E + "\r\n" + S + "03 " + E, L{"\x01", "\x02", "\x03"},
        L{"01 ", "02 ", "03 "}, L{"\x01"}, L{"01 "});
    row("text before the block", "xyz" + S + "AB " + E, L{"\xAB"}, L{"AB "}, L{"\xAB"}, L{"xyzAB "});
    // A block cut short (the line dropped) must not spoil the next picture;
    // the live raw mode takes everything since the text began.
    row("block cut short, then a whole one", S + "01 " + S + "02 " + E, L{"\x02"}, L{"02 "}, L{"\x02"}, L{"01 02 "});
    // A start marker met after some payload begins the block anew, so the conversion keeps only
    // "02 " and then "03 ". Live raw drops each start marker with its two skipped characters and
    // joins the rest: "FF D8 FF", "01 0" and "02 " become "FF D8 FF01 002 ".
    row("two blocks cut short, then a whole one", S + "FF D8 FF" + S + "01 0" + S + "02 " + E + S + "03 " + E,
        L{"\x02", "\x03"}, L{"02 ", "03 "}, L{"\x02"}, L{"FF D8 FF01 002 "});
    // Without an open block an end marker ends nothing. Live raw keeps it as text, since its
    // payload starts with the text and not with the marker.
    row("end marker before any start marker", E + S + "01 " + E, L{"\x01"}, L{"01 "}, L{"\x01"}, L{"CAM_E01 "});
    row("empty payload", S + E, L{""}, L{""}, L{""}, L{""});
    // The two characters after the start marker are skipped unseen; the search for the end marker
    // begins right behind them and must find one that starts there.
    row("end marker right after the skip", "CAM_B..CAM_E", L{""}, L{""}, L{""}, L{""});
    row("empty text", "", L{}, L{}, L{}, L{});
    row("one character", "C", L{}, L{}, L{}, L{});
    row("only LF after the start marker", "CAM_B\nFF D8 " + E, L{"\xD8"}, L{"F D8 "}, L{"\xD8"}, L{"F D8 "});
    row("block without end marker", S + "FF D8 ", L{}, L{}, L{}, L{});
    // The text has six characters and the skip needs seven: the scanner must end here without
    // reading past the text.
    row("skip runs past the end", "CAM_B\r", L{}, L{}, L{}, L{});
    row("end marker cut off", S + "01 CAM_", L{}, L{}, L{}, L{});
    // The match fails at the second C, which itself begins the real marker. A search that went on
    // behind the failed part would miss the block.
    row("overlapping CAM_CAM_B", "CAM_CAM_B\r\nAB " + E, L{"\xAB"}, L{"AB "}, L{"\xAB"}, L{"CAM_AB "});
    // The character place right after the skip is payload already, so a marker standing there
    // opens no new block and stays in the binary payload. In the hex modes only the space after
    // "01" makes a byte, so the marker's letters vanish.
    row("start marker right after a skip is data", S + S + "01 " + E, L{"\x01"}, L{"CAM_B\r\n01 "}, L{"\x01"},
        L{"CAM_B\r\n01 "});
    // The last pair has no space behind it when the end marker comes, so the hex modes drop it
    // while the raw ones keep its characters.
    row("pair before the end marker without a space", S + "01 02" + E, L{"\x01"}, L{"01 02"}, L{"\x01"}, L{"01 02"});
    row("no digits decode as 0", S + "G1 1G " + E, L{"\x01\x10"}, L{"G1 1G "}, L{"\x01\x10"}, L{"G1 1G "});
    // The lengths are given because the text holds zero bytes. In the hex modes the one space
    // follows 0xFF and 0x00, neither a digit, which makes a single byte 0.
    row("bytes of value 0", S + std::string("\0\xFF\0 ", 4) + E, L{QByteArray("\0", 1)}, L{QByteArray("\0\xFF\0 ", 4)},
        L{QByteArray("\0", 1)}, L{QByteArray("\0\xFF\0 ", 4)});
    row("end marker as the text's last characters after a block", S + "01 " + E + "xx" + E, L{"\x01"}, L{"01 "},
        L{"\x01"}, L{"01 "});
}

// Runs each row through all four modes, first through the bare scan, then through the reference,
// then through ConvertScan or LiveScan with real files. The reference is held to the same expected
// values because the random tests below trust it.
void TestDecode::scanCases()
{
    QFETCH(QByteArray, text);
    const std::string s = str(text);
    QFETCH(QByteArrayList, convertHex);
    QFETCH(QByteArrayList, convertBinary);
    QFETCH(QByteArrayList, liveHex);
    QFETCH(QByteArrayList, liveRaw);
    const QByteArrayList expected[] = {convertHex, convertBinary, liveHex, liveRaw};

    for (int m = 0; m < 4; ++m) {
        const decode::ScanMode mode = allModes[m];
        const QByteArray what = modeName(mode);
        QVERIFY2(toList(fastScan(s, mode)) == expected[m], what);
        QVERIFY2(toList(referenceScan(s, mode)) == expected[m], what + " (reference)");

        // The same through the scans that write files.
        FakeTicks ticks({5000});
        // Emptied for every mode, so that each starts again at the name with stamp 5000.
        const QString dir = freshDir("cases");
        int handOvers = 0;
        if (m < 2) {
            decode::ConvertOptions options;
            options.binary = mode == decode::ScanMode::ConvertBinary;
            options.directory = dir.toStdString();
            decode::ConvertScan(s, options, {});
            // A conversion asks for the tick once per block found, so a text without a block asks
            // not at all.
            QCOMPARE(ticks.calls(), std::size_t(expected[m].size()));
        } else {
            decode::LiveOptions options;
            options.raw = mode == decode::ScanMode::LiveRaw;
            options.directory = dir.toStdString();
            const bool written = decode::LiveScan(s, options, {}, [&] { ++handOvers; });
            // LiveScan returns true exactly when it wrote a picture, and the hand-over callback
            // runs once in that case and not at all otherwise. The tick is asked for once even
            // when there is no block.
            QCOMPARE(written, !expected[m].isEmpty());
            QCOMPARE(handOvers, written ? 1 : 0);
            QCOMPARE(ticks.calls(), std::size_t(1));
        }
        // Blocks that meet the same tick get stamps one after the other, so three blocks become
        // 5000, 5001 and 5002, and the list of names is in the order of the blocks.
        QByteArrayList files;
        for (const QString &name : PictureNames(dir))
            files << bytes(readFile(dir + '/' + name));
        QVERIFY2(files == expected[m], what + " (files)");
        if (!expected[m].isEmpty())
            QCOMPARE(PictureNames(dir).first(), QStringLiteral("Kamera_5000.jpg"));
    }
}

void TestDecode::scanMatchesReferenceOnRandomText()
{
    // Pieces that put markers, spaces and line breaks at every awkward place.
    // clang-format off
    const std::vector<std::string> pieces = {
        "CAM_B", "CAM_E", "CAM_", "CAM", "CA", "C", "_", "B", "E", " ", "  ", "\r\n", "\r", "\n",
        "FF ", "D8 ", "0", "9", "A", "f", "G", "x", std::string("\0", 1), "\xFF", "CAM_B\r\n",
        "CAM_CAM_B", "CAM_B\r\nCAM_E", "CAM_B\r\nCAM_B", "12 34 56 78 9A BC DE F0 12 34 56 78 9A BC DE F0 ",
    };
    // clang-format on
    std::mt19937 rng(20240521u);
    // The generator starts from a fixed seed and its numbers are used through remainders instead
    // of a library distribution, so every run and every standard library builds the same texts and
    // a failing round comes again.
    for (int round = 0; round < 30000; ++round) {
        std::string s;
        const int count = int(rng() % 40);
        for (int k = 0; k < count; ++k)
            s += pieces[rng() % pieces.size()];
        // About every fourth text loses at least its last character, as the new length is 0 to
        // size - 1. The test for an empty text stands before the remainder because a division by 0
        // would follow.
        if (rng() % 4 == 0 && !s.empty())
            s.resize(rng() % s.size()); // cut anywhere, also inside a marker or right after one
        for (decode::ScanMode mode : allModes) {
            // The text may hold zero bytes, CR and LF, so the message shows it percent-encoded and
            // the failing input can be put together again from the log.
            if (fastScan(s, mode) != referenceScan(s, mode))
                QFAIL(qPrintable(QStringLiteral("%1 differs on \"%2\"")
                                     .arg(modeName(mode), QString::fromLatin1(bytes(s).toPercentEncoding()))));
        }
    }
}

void TestDecode::scanMatchesReferenceOnLargeHexText()
{
    // Well-formed device text of a few hundred kilobytes, spoilt here and
    // there, with markers placed around the places where the scanner
    // changes its stride.
    std::mt19937 rng(77u);
    std::string picture(120000, '\0');
    for (char &c : picture)
        c = char(rng());
    // 120,000 bytes make 7500 lines of 50 characters, about 375,000 in all, which leaves enough
    // for the longest cut taken below, 299,999 characters.
    const std::string hex = deviceHex(picture);
    const std::vector<std::string> spoilers = {"CAM_B", "CAM_E", "CAM_", " ", "  ", "\r\n", "x", "a", "CAM_B\r\n"};

    for (int round = 0; round < 150; ++round) {
        const std::string prefix = round % 3 ? "" : "junk";
        std::string s = prefix + S + hex.substr(0, 200000 + rng() % 100000) + E;
        // The scanner looks at 64 KiB at a time from the first payload
        // character on: put one marker or space right around that border.
        const std::size_t border = prefix.size() + 8 + 65536;
        const std::string &atBorder = spoilers[std::size_t(round) % spoilers.size()];
        // The start of the spoiler moves from 6 characters before the border to 5 after it. With
        // nine spoilers and the offset growing by one every nine rounds, the first 108 of the 150
        // rounds try each spoiler at all twelve places.
        s.replace(border - 6 + std::size_t(round / int(spoilers.size())) % 12, atBorder.size(), atBorder);
        const int spoils = int(rng() % 8);
        for (int k = 0; k < spoils; ++k) {
            const std::size_t where = rng() % s.size();
            const std::string &spoiler = spoilers[rng() % spoilers.size()];
            // An insertion shifts everything behind it and so upsets the 50-character rhythm of
            // the lines; a replacement keeps the positions and harms only the characters it
            // covers. At the end of the text replace() takes what is left and lets the text grow.
            if (rng() % 2)
                s.insert(where, spoiler);
            else
                s.replace(where, spoiler.size(), spoiler);
        }
        // Every fifth round has a second block, which checks that the scan starts cleanly after a
        // first one. Odd rounds such as 9 close it; even ones such as 4 leave it with a marker cut
        // off, so it must not be reported.
        if (round % 5 == 4)
            s += S + hex.substr(0, 1000 + rng() % 500) + (round % 2 ? E : "CAM");
        for (decode::ScanMode mode : allModes)
            QVERIFY2(fastScan(s, mode) == referenceScan(s, mode), modeName(mode));
    }
    // The untouched text gives the picture back.
    QCOMPARE(fastScan(S + hex + E, decode::ScanMode::ConvertHex), Blocks{picture});
}

void TestDecode::pairStridesMatchReference_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("an extra space") << QByteArray(" ");
    QTest::newRow("two spaces before CR LF") << QByteArray("  \r\n");
    QTest::newRow("two spaces") << QByteArray("  ");
    QTest::newRow("three spaces") << QByteArray("   ");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("two spaces before LF") << QByteArray("  \n");
}

void TestDecode::pairStridesMatchReference()
{
    QFETCH(QByteArray, lineEnd);
    // Every two characters but a space as a pair, in the layout the scanner
    // decodes 16 pairs at a time, with a line end between lines of 16 (two
    // spaces more after a line's last pair make it decode the last digit
    // and the spaces as pairs too): a character that is no hex digit counts
    // 0, the bytes from 0x80 on too.
    std::string pairs;
    // Both characters run from 1 to 255 without the space, which gives 254 * 254 = 64,516 pairs. A
    // space inside a pair would be a separator and change what is decoded around it.
    for (int a = 1; a < 256; ++a)
        for (int b = 1; b < 256; ++b)
            if (a != ' ' && b != ' ') {
                pairs += char(a);
                pairs += char(b);
                pairs += ' ';
            }
    std::string s = S;
    // 48 characters are 16 pairs with their spaces. The last line is shorter: 64,516 pairs fill
    // 4032 lines and leave 4 pairs, so the slower path for a rest is used too.
    for (std::size_t at = 0; at < pairs.size(); at += 48)
        s += pairs.substr(at, 48) + lineEnd.toStdString();
    s += E;
    const Blocks fast = fastScan(s, decode::ScanMode::ConvertHex);
    QCOMPARE(fast, referenceScan(s, decode::ScanMode::ConvertHex));
    // No marker can arise among the pairs, since at least every third character is a space, so
    // there is exactly one block. It has one byte per pair at the least; the line ends with extra
    // spaces add more.
    QVERIFY(fast.size() == 1 && fast[0].size() >= pairs.size() / 3);
}

void TestDecode::scanGoingOnMatchesScanFromStart()
{
    // A text that grows piece by piece, as the received text does between
    // ticks: the scan that goes on where the last one stopped must give
    // what a scan from the start gives, at every length, and must really
    // go on instead of starting again.
    // clang-format off
    const std::vector<std::string> pieces = {
        "CAM_B", "CAM_E", "CAM_", "CAM", "C", "_", "B", "E", " ", "\r\n", std::string("\0", 1),
        "FF ", "D8 ", "0", "a", "x", "CAM_B\r\n", "CAM_CAM_B", "12 34 56 78 9A BC DE F0 12 34 56 78 9A BC DE F0 ",
    };
    // clang-format on
    auto sinkInto = [](Blocks &blocks) {
        // The callback keeps a reference to the vector it fills, so the vector has to live as long
        // as the callback is in use.
        return [&blocks](std::string_view b) {
            blocks.emplace_back(b);
            return true;
        };
    };
    std::mt19937 rng(4711u);
    std::size_t resumed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string whole;
        const int count = 10 + int(rng() % 200);
        for (int k = 0; k < count; ++k)
            whole += pieces[rng() % pieces.size()];
        // Each mode starts with its own ScanProgress: the state belongs to one text in one mode
        // and would point to wrong places in another.
        for (decode::ScanMode mode : {decode::ScanMode::LiveHex, decode::ScanMode::LiveRaw}) {
            decode::ScanProgress progress;
            std::size_t length = 0;
            // The text grows by 1 to 40 characters at a time, so the steps end inside markers,
            // pairs and the two skipped characters as well. The loop doesn't stop at the first
            // block: from then on, too, the scan with progress has to report what a scan of the
            // whole text reports.
            while (length < whole.size()) {
                length = std::min(whole.size(), length + 1 + rng() % 40);
                // A fresh copy at every step: the text may move in memory as it grows.
                const std::string text = whole.substr(0, length);
                // Read before the scan updates it. The sum only has to be above 0 at the end; it
                // shows that the comparison was not made with scans that all began at the first
                // character.
                resumed += progress.Resumable();
                Blocks full, going;
                const bool fullEnd = decode::ScanBlocks(text, mode, sinkInto(full));
                const bool goingEnd = decode::ScanBlocks(text, mode, sinkInto(going), progress);
                // Both the blocks and the return value have to agree, since a caller may act on
                // either.
                if (full != going || fullEnd != goingEnd)
                    QFAIL(qPrintable(QStringLiteral("%1 differs at %2 of \"%3\"")
                                         .arg(modeName(mode))
                                         .arg(length)
                                         .arg(QString::fromLatin1(bytes(text).toPercentEncoding()))));
            }
        }
    }
    QVERIFY(resumed > 0);

    // A large picture arriving 28 bytes at a time behind a line of noise
    // is found exactly once, at the chunk that completes its end marker.
    std::string picture(30000, '\0');
    for (char &c : picture)
        c = char(rng());
    const std::string text = "noise CAM_" + S + deviceHex(picture) + E;
    decode::ScanProgress progress;
    Blocks found;
    std::size_t foundAt = 0;
    // The bound lies one chunk past the text's length, so the last, shorter chunk is scanned as
    // well; the length is cut to the text's size inside. The loop ends as soon as a block is
    // found.
    for (std::size_t length = 28; length < text.size() + 28 && found.empty(); length += 28) {
        const std::string_view part = std::string_view(text).substr(0, std::min(length, text.size()));
        decode::ScanBlocks(part, decode::ScanMode::LiveHex, sinkInto(found), progress);
        foundAt = part.size();
        // The place to go on from may lag fewer than 64 characters behind the received text. A
        // scanner that went back to the start of the block would fail here after a few chunks, and
        // over a whole picture its work would grow with the square of the length.
        if (found.empty())
            QVERIFY(progress.Resumable() + 64 > part.size());
    }
    QCOMPARE(found, Blocks{picture});
    // The end marker closes the text, so the block can't be complete before the last chunk.
    QVERIFY(foundAt + 28 > text.size() - 1);
}

void TestDecode::jpegThroughBothModes()
{
    const std::string jpeg = makeJpeg(40, 24, 1);
    // Makes sure that the fixture is a real picture beginning with the JPEG start marker FF D8;
    // otherwise the round trips below would prove little.
    QVERIFY(jpeg.size() > 200);
    QCOMPARE(jpeg.substr(0, 2), std::string("\xFF\xD8"));

    const QString hexDir = freshDir("jpeg-hex");
    FakeTicks ticks({7000});
    std::vector<std::string> shown;
    // Reads the file back while the callback runs. The picture has to be complete under its final
    // name before it is shown, because the viewer's side may open it by that name at once.
    const decode::DisplayStep display = [&](const std::string &name, std::string_view b) {
        shown.push_back(name);
        QCOMPARE(readFile(QString::fromStdString(name)), std::string(b));
    };
    decode::ConvertOptions hexOptions;
    hexOptions.binary = false;
    hexOptions.directory = hexDir.toStdString();
    // Loaded from a file as the text mode loads it.
    writeFile("picture.txt", S + deviceHex(jpeg) + E + "\r\n");
    // The whole way of a text recording: load and normalize, find the block, decode the pairs,
    // write the file, show it. The file must equal the bytes that deviceHex() was given.
    decode::ConvertScan(decode::LoadTextRecording("picture.txt"), hexOptions, display);
    QCOMPARE(shown, std::vector<std::string>{hexDir.toStdString() + "/Kamera_7000.jpg"});
    QVERIFY(readFile(hexDir + "/Kamera_7000.jpg") == jpeg);

    // The same picture as raw bytes in a binary recording.
    const QString binDir = freshDir("jpeg-bin");
    // The binary flag is left at its default, and the picture only comes out unchanged if that
    // default is the binary mode.
    decode::ConvertOptions binOptions;
    binOptions.directory = binDir.toStdString();
    // The lone CR in front and any CR, LF or zero byte in the picture have to pass unchanged,
    // which is what sets binary loading apart from text loading.
    writeFile("picture.bin", "BILD\r" + S + jpeg + E);
    decode::ConvertScan(decode::LoadBinaryRecording("picture.bin"), binOptions, {});
    QCOMPARE(PictureNames(binDir), QStringList{"Kamera_7000.jpg"});
    QVERIFY(readFile(binDir + "/Kamera_7000.jpg") == jpeg);

    // And live, from the received text.
    const QString liveDir = freshDir("jpeg-live");
    decode::LiveOptions liveOptions;
    liveOptions.directory = liveDir.toStdString();
    // Both callbacks are empty here: LiveScan must write the picture and return true without
    // anyone to show it to or hand over to.
    QVERIFY(decode::LiveScan(S + deviceHex(jpeg) + E, liveOptions, {}, {}));
    QVERIFY(readFile(liveDir + "/Kamera_7000.jpg") == jpeg);
}

// The ticks are 100, 100 and 250. The first picture takes 100, the second finds it taken and gets
// 101, the third takes 250 as it is. The second and third block follow each other without a line
// break, so the scanner must see a start marker directly behind an end marker.
void TestDecode::severalBlocksGiveFilesInOrder()
{
    const std::string a = makeJpeg(16, 16, 1), b = makeJpeg(24, 8, 2), c = makeJpeg(8, 32, 3);
    const QString dir = freshDir("several");
    FakeTicks ticks({100, 100, 250});
    decode::ConvertOptions options;
    options.binary = false;
    options.saveName = "Bild";
    options.directory = dir.toStdString();
    std::vector<std::string> order;
    decode::ConvertScan(S + deviceHex(a) + E + "\r\n" + S + deviceHex(b) + E + S + deviceHex(c) + E, options,
                        [&](const std::string &name, std::string_view) { order.push_back(name); });
    const std::string d = dir.toStdString() + "/";
    QCOMPARE(order, (std::vector<std::string>{d + "Bild_100.jpg", d + "Bild_101.jpg", d + "Bild_250.jpg"}));
    QVERIFY(readFile(dir + "/Bild_100.jpg") == a);
    QVERIFY(readFile(dir + "/Bild_101.jpg") == b);
    QVERIFY(readFile(dir + "/Bild_250.jpg") == c);
}

// CR LF, a lone CR and a lone LF each become one CR LF, and bytes of value 0 are removed before
// the breaks are paired. Inputs with a zero byte carry their length, as the literal would
// otherwise end there.
void TestDecode::normalizeText_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("CR LF stays") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("CR") << QByteArray("a\rb") << QByteArray("a\r\nb");
    // Only CR followed by LF is a pair. In the reverse order each character is a break of its own,
    // so two come out.
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb");
    QTest::newRow("CR CR LF") << QByteArray("\r\r\n") << QByteArray("\r\n\r\n");
    QTest::newRow("CR at the end") << QByteArray("ab\r") << QByteArray("ab\r\n");
    // A byte of value 0 is dropped; everything after it stays.
    QTest::newRow("NUL dropped, the rest stays") << QByteArray("ab\ncd\0ef\n", 9) << QByteArray("ab\r\ncdef\r\n");
    QTest::newRow("NUL first") << QByteArray("\0ab", 3) << QByteArray("ab");
    QTest::newRow("only NULs") << QByteArray("\0\0\0", 3) << QByteArray("");
    // Once the zero bytes are gone, CR and LF stand next to each other and make one break.
    // Treating CR before looking past the zeros would give two.
    QTest::newRow("NUL between CR and LF: one break") << QByteArray("a\r\0\0\nb", 6) << QByteArray("a\r\nb");
    QTest::newRow("NUL after CR LF") << QByteArray("a\r\n\0b", 5) << QByteArray("a\r\nb");
    QTest::newRow("NUL at the end") << QByteArray("a\r\n\0", 4) << QByteArray("a\r\n");
    // The marker must be whole again after loading, or the scanner would run past the end of the
    // block.
    QTest::newRow("NUL in a marker") << QByteArray("CAM\0_E", 6) << QByteArray("CAM_E");
    QTest::newRow("NULs in a long regular text")
        << QByteArray(70, 'x') + QByteArray("\0", 1) + QByteArray(70, 'y') + "\r\n" + QByteArray("\0", 1)
        << QByteArray(70, 'x') + QByteArray(70, 'y') + "\r\n";
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("long line then LF") << QByteArray(100, 'x') + "\n" + QByteArray(40, 'y')
                                       << QByteArray(100, 'x') + "\r\n" + QByteArray(40, 'y');
    QTest::newRow("high bytes stay") << QByteArray("\xE4\xF6\xFC\xFF\n") << QByteArray("\xE4\xF6\xFC\xFF\r\n");
}

// Three ways have to agree: NormalizeText on a string, LoadTextRecording, and RecordingFile opened
// with false, its text mode. A change to the rule in only one of them fails here.
void TestDecode::normalizeText()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(decode::NormalizeText(str(input))), expected);
    // From a file, through every way of loading text.
    writeFile("text.txt", str(input));
    QCOMPARE(bytes(decode::LoadTextRecording("text.txt")), expected);
    const decode::RecordingFile file("text.txt", false);
    QCOMPARE(bytes(std::string(file.Bytes())), expected);
}

void TestDecode::normalizeMatchesReferenceOnRandomText()
{
    // Mostly regular text in long stretches, with odd breaks and NULs
    // falling at every place of a stretch, its borders included.
    std::mt19937 rng(99u);
    for (int round = 0; round < 4000; ++round) {
        std::string s;
        const std::size_t length = rng() % 400;
        while (s.size() < length) {
            // Of 100 values 8 give CR LF, one a lone CR, one a lone LF and, in odd rounds, one a
            // zero byte; the rest are letters. Even rounds hold no zero byte, so texts without any
            // are covered as well.
            const unsigned r = rng() % 100;
            if (r < 8)
                s += "\r\n";
            else if (r < 9)
                s += '\r';
            else if (r < 10)
                s += '\n';
            else if (r < 11 && round % 2)
                s += '\0';
            else
                s += char('a' + r % 26);
        }
        // Puts a CR at index 63 and decides what follows at index 64: LF in round 7, so the pair
        // is split between the two places, and 'x' in round 14, so the CR there is a break of its
        // own. The length test keeps both indexes inside the text.
        if (round % 7 == 0 && s.size() > 70)
            s[63] = '\r', s[64] = (round % 14 ? '\n' : 'x');
        QVERIFY2(decode::NormalizeText(s) == referenceNormalize(s), bytes(s).toPercentEncoding().constData());
        // The way through a file is taken in every fiftieth round only, 80 times in all, since
        // writing files is much slower than the comparison in memory.
        if (round % 50 == 0) {
            writeFile("random.txt", s);
            const decode::RecordingFile file("random.txt", false);
            QVERIFY(file.Bytes() == referenceNormalize(s));
        }
    }
}

// Random bytes contain CR, LF and zeros, which text loading would change, so equality shows that
// binary loading leaves them alone. The sizes fall from 1024 to 0 before the large one, so each
// shorter file replaces a longer one under the same name, and the empty file is among them.
void TestDecode::loadingFiles()
{
    std::mt19937 rng(5u);
    for (const std::size_t size :
         {std::size_t(1024), std::size_t(700), std::size_t(512), std::size_t(1), std::size_t(0), std::size_t(300000)}) {
        std::string content(size, '\0');
        for (char &c : content)
            c = char(rng());
        writeFile("data.bin", content);
        QVERIFY(decode::LoadBinaryRecording("data.bin") == content);
        const decode::RecordingFile file("data.bin", true);
        QVERIFY(file.Bytes() == content);
    }
}

void TestDecode::fileThatCannotBeOpened()
{
    // The text loader throws. The message is the German sentence with the file's name, a line
    // break and the system's reason for ENOENT, compared as a whole because the user gets to read
    // it.
    try {
        decode::LoadTextRecording("missing.txt");
        QFAIL("no error");
    } catch (const platform::EFOpenError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Datei missing.txt kann nicht geöffnet werden.\n")
                                                  + QString::fromStdString(platform::SystemReason(ENOENT)));
    }
    // Binary loading gives an empty recording, as the window's conversion does.
    QVERIFY(decode::LoadBinaryRecording("missing.bin").empty());
    // Loading into memory reports it in both modes; a folder is no file.
    QDir().mkpath("folder");
    for (const char *name : {"missing.bin", "folder"})
        for (const bool binary : {true, false}) {
            QVERIFY_THROWS_EXCEPTION(platform::EFOpenError, decode::RecordingFile(name, binary));
        }
}

void TestDecode::naming()
{
    {
        // Making a name reserves nothing: both calls meet the tick 5000 and both keep it. A name
        // is fixed only when a file is written under it.
        FakeTicks ticks({5000});
        QCOMPARE(decode::MakePictureName("Kamera").FileName(), std::string("Kamera_5000.jpg"));
        // A folder given with its slash gets no second one; the case in writeErrors without a
        // slash shows that one is added there.
        QCOMPARE(decode::MakePictureName("Kamera", "out/").FileName(), std::string("out/Kamera_5000.jpg"));
    }
    {
        // Written into the current folder; a name already taken raises the stamp.
        const QString dir = freshDir("naming");
        // The name made below has no folder, so the current folder decides where the picture goes.
        // It is set back at the end of the block because later tests use names relative to m_tmp.
        QVERIFY(QDir::setCurrent(dir));
        FakeTicks ticks({5000});
        writeFile("Kamera_5000.jpg", "old");
        QCOMPARE(decode::WriteImageFile(decode::MakePictureName("Kamera"), "new", {}), std::string("Kamera_5001.jpg"));
        QCOMPARE(readFile("Kamera_5000.jpg"), std::string("old"));
        QCOMPARE(readFile("Kamera_5001.jpg"), std::string("new"));
        QVERIFY(QDir::setCurrent(m_tmp.path()));
    }
    {
        // Each picture of a conversion is named at its end marker; names
        // taken before or within the scan are passed over one by one.
        const QString dir = freshDir("naming2");
        // Followed through the scan: a takes 5000; b meets 5000 again, passes the old file at 5001
        // and takes 5002; c comes at 5001, finds 5001 and 5002 taken and gets 5003; d takes 5010
        // directly.
        FakeTicks ticks({5000, 5000, 5001, 5010});
        writeFile(dir + "/Kamera_5001.jpg", "old");
        decode::ConvertOptions options;
        options.directory = dir.toStdString();
        decode::ConvertScan(S + "a" + E + S + "b" + E + S + "c" + E + S + "d" + E, options, {});
        QCOMPARE(ticks.calls(), std::size_t(4));
        QCOMPARE(PictureNames(dir), (QStringList{"Kamera_5000.jpg", "Kamera_5001.jpg", "Kamera_5002.jpg",
                                                 "Kamera_5003.jpg", "Kamera_5010.jpg"}));
        QCOMPARE(readFile(dir + "/Kamera_5000.jpg"), std::string("a"));
        QCOMPARE(readFile(dir + "/Kamera_5001.jpg"), std::string("old"));
        QCOMPARE(readFile(dir + "/Kamera_5002.jpg"), std::string("b"));
        QCOMPARE(readFile(dir + "/Kamera_5003.jpg"), std::string("c"));
        QCOMPARE(readFile(dir + "/Kamera_5010.jpg"), std::string("d"));
    }
    {
        // The live scan takes its one name before it looks at the text.
        const QString dir = freshDir("naming3");
        // The empty text uses up the tick 6000 although no file is written, so the second call
        // gets 6100. It finds two blocks in its text but writes only the first, decoded from hex
        // to the single byte 1.
        FakeTicks ticks({6000, 6100});
        decode::LiveOptions options;
        options.directory = dir.toStdString();
        QVERIFY(!decode::LiveScan("", options, {}, {}));
        QCOMPARE(ticks.calls(), std::size_t(1));
        QVERIFY(decode::LiveScan(S + "01 " + E + S + "02 " + E, options, {}, {}));
        QCOMPARE(ticks.calls(), std::size_t(2));
        QCOMPARE(PictureNames(dir), QStringList{"Kamera_6100.jpg"});
        QCOMPARE(readFile(dir + "/Kamera_6100.jpg"), std::string("\x01"));
    }
}

void TestDecode::stampSet()
{
    // Far more taken stamps in a row than a search one stamp at a time
    // would go through: the next free one is found in one step.
    decode::StampSet taken;
    // Both ends belong to the range: 205000 is taken and the first free stamp behind it is 205001,
    // while 4999 just before it is still free.
    taken.AddRange(5000, 205000);
    QCOMPARE(taken.FirstFree(4999), std::optional<std::uint32_t>(4999));
    QCOMPARE(taken.FirstFree(5000), std::optional<std::uint32_t>(205001));
    QCOMPARE(taken.FirstFree(150000), std::optional<std::uint32_t>(205001));
    taken.Add(205001);
    taken.Add(4999);
    // The two single stamps touch the run at its ends and must be merged into it, which leaves one
    // run from 4999 to 205001. Runs left side by side would make the search step from one to the
    // next.
    QCOMPARE(taken.Runs(), std::size_t(1));
    QCOMPARE(taken.FirstFree(4000), std::optional<std::uint32_t>(4000));
    QCOMPARE(taken.FirstFree(4999), std::optional<std::uint32_t>(205002));
    // A stamp freed in the middle of a run is the next free one.
    taken.Remove(100000);
    // Removing a stamp from the middle splits the run into 4999 to 99999 and 100001 to 205001.
    QCOMPARE(taken.Runs(), std::size_t(2));
    QCOMPARE(taken.FirstFree(5000), std::optional<std::uint32_t>(100000));
    QVERIFY(!taken.Contains(100000));
    QVERIFY(taken.Contains(100001));
    // Past the largest stamp the search goes on at 0; only when every
    // stamp is taken is there none.
    taken.AddRange(UINT32_MAX - 10, UINT32_MAX);
    // The stamps up to UINT32_MAX are taken, so the search wraps round to 0. With 0 to 9 taken as
    // well it ends at 10.
    QCOMPARE(taken.FirstFree(UINT32_MAX - 5), std::optional<std::uint32_t>(0));
    taken.AddRange(0, 9);
    QCOMPARE(taken.FirstFree(UINT32_MAX), std::optional<std::uint32_t>(10));
    // Covers all the runs there are, including the last stamp. One past that end would wrap to 0
    // in 32 bits, so an end kept as "one behind" would make this range look empty.
    taken.AddRange(0, UINT32_MAX);
    QCOMPARE(taken.Runs(), std::size_t(1));
    QCOMPARE(taken.FirstFree(12345), std::optional<std::uint32_t>());

    // File names count as PictureName::FileName() writes them.
    QCOMPARE(decode::StampOfFileName("Kamera_5000.jpg", "Kamera"), std::optional<std::uint32_t>(5000));
    QCOMPARE(decode::StampOfFileName("Kamera_4294967295.jpg", "Kamera"), std::optional<std::uint32_t>(UINT32_MAX));
    // Only a name that FileName() itself would write may count. "05000" is a different file from
    // "5000" and doesn't occupy that stamp; 4294967296 is one more than 32 bits hold and must not
    // wrap to 0; the others differ in prefix, digits or ending.
    for (const char *other : {"Kamera_05000.jpg", "Kamera_4294967296.jpg", "Kamera_.jpg", "Kamera_12a.jpg",
                              "Kamera_1.JPG", "Kamera1_1.jpg", "Kamer_1.jpg", "Kamera_1.jpg.part"})
        QVERIFY2(!decode::StampOfFileName(other, "Kamera"), other);
}

namespace {

// The folder view held to small bounds while it lives, so that a small
// folder is past them.
class SmallFolderView {
public:
    explicit SmallFolderView(bool on)
        : m_on(on), m_before(on ? decode::SetFolderViewBounds({8, 3}) : decode::FolderViewBounds())
    {}
    ~SmallFolderView()
    {
        if (m_on)
            decode::SetFolderViewBounds(m_before);
    }

private:
    bool m_on;
    decode::FolderViewBounds m_before;
};

void viewBounds()
{
    QTest::addColumn<bool>("bounded");
    QTest::newRow("folder held whole") << false;
    QTest::newRow("folder past the view's bounds") << true;
}

} // namespace

void TestDecode::secondConversionIntoAFullFolder_data()
{
    viewBounds();
}

void TestDecode::secondConversionIntoAFullFolder()
{
    // A first conversion filled the folder at one tick: 3000 names in a
    // row, then every other one; another program adds a name while the
    // second conversion runs. The second conversion, one recording of one
    // block at a time at the same tick, takes the free names in order, as
    // a search one stamp at a time would, and replaces nothing. The same
    // when the view holds fewer runs of stamps than the folder has.
    QFETCH(bool, bounded);
    const SmallFolderView small(bounded);
    const QString dir = freshDir(bounded ? "full-folder-bounded" : "full-folder");
    const std::uint32_t tick = 7000;
    {
        FakeTicks ticks({tick});
        decode::ConvertOptions options;
        options.directory = dir.toStdString();
        std::string first;
        for (int k = 0; k < 3000; ++k)
            first += S + "first " + std::to_string(k) + E;
        decode::ConvertScan(first, options, {});
    }
    std::set<std::uint32_t> taken;
    for (std::uint32_t k = 0; k < 3000; ++k)
        taken.insert(tick + k);
    for (std::uint32_t k = 0; k < 200; ++k) {
        writeFile(QStringLiteral("%1/Kamera_%2.jpg").arg(dir).arg(tick + 3000 + 2 * k), "sparse");
        taken.insert(tick + 3000 + 2 * k);
    }
    QCOMPARE(PictureNames(dir).size(), 3200);

    FakeTicks ticks({tick});
    decode::ConvertOptions options;
    options.directory = dir.toStdString();
    std::vector<std::string> expected;
    std::uint32_t next = tick;
    for (int k = 0; k < 1000; ++k) {
        if (k == 500) {
            // Behind the folder's back: the name about to be taken.
            std::uint32_t ahead = next;
            while (taken.count(ahead))
                ++ahead;
            writeFile(QStringLiteral("%1/Kamera_%2.jpg").arg(dir).arg(ahead), "other program");
            taken.insert(ahead);
        }
        while (taken.count(next))
            ++next;
        taken.insert(next);
        expected.push_back("Kamera_" + std::to_string(next) + ".jpg");
        std::vector<std::string> written;
        decode::ConvertScan(S + "second " + std::to_string(k) + E, options,
                            [&](const std::string &name, std::string_view) { written.push_back(name); });
        QCOMPARE(written.size(), std::size_t(1));
        QCOMPARE(QFileInfo(QString::fromStdString(written[0])).fileName().toStdString(), expected.back());
    }
    QCOMPARE(readFile(dir + "/Kamera_7000.jpg"), std::string("first 0"));
    QCOMPARE(readFile(dir + "/Kamera_9999.jpg"), std::string("first 2999"));
    QCOMPARE(readFile(dir + "/Kamera_10000.jpg"), std::string("sparse"));
    QCOMPARE(readFile(dir + "/Kamera_10001.jpg"), std::string("second 0"));
    QCOMPARE(readFile(QString::fromStdString(dir.toStdString() + "/" + expected[999])), std::string("second 999"));
    QCOMPARE(PictureNames(dir).size(), 4201);

    // Emptied right after, the folder gives the first name again.
    QStringList names = PictureNames(dir);
    for (const QString &name : names)
        QVERIFY(QFile::remove(dir + "/" + name));
    QCOMPARE(decode::WriteImageFile(decode::MakePictureName("Kamera", dir.toStdString()), "again", {}),
             dir.toStdString() + "/Kamera_7000.jpg");
}

void TestDecode::listingNamesEachBlockOnce_data()
{
    viewBounds();
}

void TestDecode::listingNamesEachBlockOnce()
{
    // A listing writes nothing, so the names it gives are in no folder: at
    // one tick, among pictures at every other stamp, each block gets a name
    // of its own, the next free one, however often the view reads the
    // folder again.
    QFETCH(bool, bounded);
    const SmallFolderView small(bounded);
    const QString dir = freshDir(bounded ? "listing-bounded" : "listing");
    const std::uint32_t tick = 5000;
    for (std::uint32_t k = 0; k < 100; ++k)
        writeFile(QStringLiteral("%1/Kamera_%2.jpg").arg(dir).arg(tick + 2 * k), "there");
    FakeTicks ticks({tick});
    decode::BlockWriterOptions o;
    o.directory = dir.toStdString();
    o.nameOnly = true;
    decode::BlockWriter writer(o);
    for (std::uint32_t k = 0; k < 120; ++k) {
        const std::uint32_t expected = k < 100 ? tick + 2 * k + 1 : tick + 200 + (k - 100);
        const decode::WrittenBlock block = writer.Write("block " + std::to_string(k), {}, {});
        QCOMPARE(QFileInfo(QString::fromStdString(block.fileName)).fileName(),
                 QStringLiteral("Kamera_%1.jpg").arg(expected));
    }
    QCOMPARE(PictureNames(dir).size(), 100);
}

void TestDecode::skipExistingWhateverTheBounds_data()
{
    viewBounds();
}

void TestDecode::skipExistingWhateverTheBounds()
{
    // Two copies of a, one of b, pictures of a's size with other bytes and
    // pictures of other sizes: of six blocks a a a b b a, the first two a
    // and the first b find their pictures; the rest are written, and the
    // last a does not take the a written by the third block. The same when
    // the folder, and the pictures of a's size, are more than the view
    // holds.
    QFETCH(bool, bounded);
    const SmallFolderView small(bounded);
    const QString dir = freshDir(bounded ? "skip-bounded" : "skip");
    const std::string a = "picture a", b = "picture b, longer";
    writeFile(dir + "/Kamera_10.jpg", a);
    writeFile(dir + "/Kamera_20.jpg", b);
    for (const char c : {'A', 'c', 'd'})
        writeFile(QStringLiteral("%1/Kamera_3%2.jpg").arg(dir).arg(c - 'A'), "picture " + std::string(1, c));
    writeFile(dir + "/Kamera_50.jpg", a);
    for (int k = 0; k < 5; ++k)
        writeFile(QStringLiteral("%1/Kamera_%2.jpg").arg(dir).arg(60 + k), std::string(std::size_t(30 + k), 'x'));
    decode::BlockWriterOptions o;
    o.directory = dir.toStdString();
    o.skipExisting = true;
    decode::BlockWriter writer(o);
    std::vector<bool> existing;
    std::set<QString> found;
    for (const std::string &bytes : {a, a, a, b, b, a}) {
        const decode::WrittenBlock block = writer.Write(bytes, {}, {});
        existing.push_back(block.existing);
        if (block.existing)
            found.insert(QFileInfo(QString::fromStdString(block.fileName)).fileName());
        QCOMPARE(readFile(QString::fromStdString(block.fileName)), bytes);
    }
    QCOMPARE(existing, (std::vector<bool>{true, true, false, true, false, false}));
    QCOMPARE(found, (std::set<QString>{"Kamera_10.jpg", "Kamera_20.jpg", "Kamera_50.jpg"}));
    QCOMPARE(PictureNames(dir).size(), 11 + 3);
}
void TestDecode::writeErrors()
{
    FakeTicks ticks({5000});
    int shown = 0;
    const decode::DisplayStep display = [&](const std::string &, std::string_view) { ++shown; };

    try {
        decode::WriteImageFile(decode::MakePictureName("Kamera", "no-such-folder"), "abc", display);
        QFAIL("no error");
    } catch (const platform::EFCreateError &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Datei no-such-folder/Kamera_5000.jpg kann nicht erstellt werden"));
        // The reason travels with the error.
        QCOMPARE(e.Error(), ENOENT);
    }
    QCOMPARE(shown, 0);

    // A conversion ends at the picture that can't be written.
    decode::ConvertOptions options;
    options.directory = "no-such-folder";
    QVERIFY_THROWS_EXCEPTION(platform::EFCreateError, decode::ConvertScan(S + "a" + E, options, display));
    QCOMPARE(shown, 0);

    // An empty picture is still a file.
    const QString dir = freshDir("empty");
    QCOMPARE(decode::WriteImageFile(decode::MakePictureName("Kamera", dir.toStdString()), "", display),
             dir.toStdString() + "/Kamera_5000.jpg");
    QVERIFY(QFileInfo::exists(dir + "/Kamera_5000.jpg"));
    QCOMPARE(QFileInfo(dir + "/Kamera_5000.jpg").size(), 0);
    QCOMPARE(shown, 1);

#if defined(__linux__)
    // A write that falls short: no file stays under a picture's name, and
    // nothing is shown.
    const QString full = freshDir("full");
    bool thrown = false;
    {
        FileSizeLimit limit;
        QVERIFY(limit.Impose(100));
        try {
            decode::WriteImageFile(decode::MakePictureName("Kamera", full.toStdString()), std::string(5000, 'x'),
                                   display);
        } catch (const platform::EWriteError &e) {
            thrown = true;
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Stream-Write-Fehler"));
            QCOMPARE(e.Error(), EFBIG);
        }
    }
    QVERIFY(thrown);
    QCOMPARE(shown, 1);
    QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
#endif
}

void TestDecode::temporaryNames_data()
{
    // Each way a folder's file system may offer, reached by refusing the
    // ones before it.
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("noLinks");
    QTest::addColumn<bool>("noRenameNoReplace");
    QTest::newRow("nameless") << false << false << false;
    QTest::newRow("temporary name, link") << true << false << false;
    QTest::newRow("temporary name, rename without replacing") << true << true << false;
    QTest::newRow("temporary name over a reservation") << true << true << true;
}

void TestDecode::temporaryNames()
{
    QFETCH(bool, named);
    QFETCH(bool, noLinks);
    QFETCH(bool, noRenameNoReplace);
    decode::detail::UseNamedTemporaries(named);
    decode::detail::RefuseNamingSteps(noLinks, noRenameNoReplace);
    struct Restore {
        ~Restore()
        {
            decode::detail::UseNamedTemporaries(false);
            decode::detail::RefuseNamingSteps(false, false);
        }
    } restore;
    const QString dir = freshDir(qPrintable(QStringLiteral("temp-%1%2%3").arg(named).arg(noLinks).arg(noRenameNoReplace)));
    auto entries = [&] {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };

    // What a killed writer left, and one that another writer still holds
    // locked while it writes.
    const QString left = dir + "/.bravelko-4242-7.tmp", held = dir + "/.bravelko-4243-1.tmp";
    writeFile(left, "halb");
    writeFile(held, "wird geschrieben");
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX), 0);
    // Not a picture's own: names that merely look alike.
    writeFile(dir + "/.bravelko-notes.txt", "x");
    writeFile(dir + "/.bravelko-meine-Notizen.tmp", "x");
    writeFile(dir + "/.bravelko-12-x.tmp", "x");
    // Links planted at the temporary names coming next, and at the picture's
    // name: none is written through, the picture takes the next stamp.
    const QString victim = dir + "/../" + QFileInfo(dir).fileName() + "-opfer.txt";
    writeFile(victim, "unberührt");
    const unsigned next = decode::detail::NextTemporaryNumber();
    for (unsigned n = next; n < next + 5; ++n)
        QVERIFY(QFile::link(victim, dir + QStringLiteral("/.bravelko-%1-%2.tmp").arg(::getpid()).arg(n)));
    QVERIFY(QFile::link(victim, dir + "/Kamera_6999.jpg"));

    FakeTicks ticks({6999});
    const std::string dirBytes = dir.toStdString();
    QCOMPARE(decode::WriteImageFile(decode::MakePictureName("Kamera", dirBytes), "ganz", {}),
             dirBytes + "/Kamera_7000.jpg");
    QCOMPARE(readFile(dir + "/Kamera_7000.jpg"), std::string("ganz"));
    QCOMPARE(readFile(victim), std::string("unberührt"));
    for (unsigned n = next; n < next + 5; ++n)
        QVERIFY(QFileInfo(dir + QStringLiteral("/.bravelko-%1-%2.tmp").arg(::getpid()).arg(n)).isSymLink());
    for (unsigned n = next; n < next + 5; ++n)
        QFile::remove(dir + QStringLiteral("/.bravelko-%1-%2.tmp").arg(::getpid()).arg(n));
    QFile::remove(dir + "/Kamera_6999.jpg");
    // The leftover is gone when the folder is first read, the held one and
    // the user's look-alikes stay.
    const QStringList kept{".bravelko-12-x.tmp", ".bravelko-4243-1.tmp", ".bravelko-meine-Notizen.tmp",
                           ".bravelko-notes.txt"};
    QCOMPARE(entries(), kept + QStringList{"Kamera_7000.jpg"});
    ::close(holder);

    // A name taken already is never replaced, whatever the way.
    {
        decode::PendingFile file;
        QVERIFY(file.Create(dirBytes));
        QVERIFY(file.Write("neu"));
        QVERIFY(!file.Link(dirBytes + "/Kamera_7000.jpg"));
        QCOMPARE(errno, EEXIST);
        QCOMPARE(readFile(dir + "/Kamera_7000.jpg"), std::string("ganz"));
        // Replacing takes the entry: a link there is replaced, not followed.
        QVERIFY(QFile::link(victim, dir + "/ersetzt.png"));
        QVERIFY(file.Replace(dirBytes + "/ersetzt.png"));
        QVERIFY(!QFileInfo(dir + "/ersetzt.png").isSymLink());
        QCOMPARE(readFile(dir + "/ersetzt.png"), std::string("neu"));
        QCOMPARE(readFile(victim), std::string("unberührt"));
        QVERIFY(QFile::remove(dir + "/ersetzt.png"));
    }
    QCOMPARE(entries(), kept + QStringList{"Kamera_7000.jpg"});

#if defined(__linux__)
    // A write that falls short leaves nothing, not even a temporary file.
    {
        FileSizeLimit limit;
        QVERIFY(limit.Impose(100));
        QVERIFY_THROWS_EXCEPTION(
            platform::EWriteError,
            decode::WriteImageFile(decode::MakePictureName("Kamera", dirBytes), std::string(5000, 'x'), {}));
    }
    QCOMPARE(entries(), kept + QStringList{"Kamera_7000.jpg"});
#endif

    // A block dropped half-way leaves nothing; one finished after it is
    // named as every picture is.
    decode::BlockWriterOptions o;
    o.directory = dirBytes;
    decode::BlockWriter writer(o);
    writer.Begin();
    QVERIFY(writer.Append("abgebrochen"));
    writer.Abandon();
    writer.Begin();
    QVERIFY(writer.Append("FF"));
    QVERIFY(writer.Append("D8"));
    const decode::WrittenBlock block = writer.Finish({}, {});
    QVERIFY(block.written);
    QCOMPARE(block.size, std::uint64_t(4));
    QCOMPARE(readFile(QString::fromStdString(block.fileName)), std::string("FFD8"));
    // The held leftover went once its holder let go and the folder was
    // read again (its first name freed); the user's look-alikes stay.
    QCOMPARE(entries(), (QStringList{".bravelko-12-x.tmp", ".bravelko-meine-Notizen.tmp", ".bravelko-notes.txt",
                                     "Kamera_6999.jpg", "Kamera_7000.jpg"}));
}

void TestDecode::namesFatRefuses_data()
{
    // A name the folder's file system refused, and what the message says
    // of it beyond the system's reason.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("why"); // empty: the system's reason alone
    QTest::newRow("colon") << "Ka:mera_5.jpg" << EPERM << "der Name enthält „:“";
    QTest::newRow("question mark") << "Kamera?_5.jpg" << EINVAL << "der Name enthält „?“";
    QTest::newRow("bar") << "K|amera_5.jpg" << EPERM << "der Name enthält „|“";
    QTest::newRow("folder ending in a dot") << "Bilder./Kamera_5.jpg" << ENOENT << "„Bilder.“ endet mit einem Punkt";
    QTest::newRow("folder ending in a space") << "Bilder /Kamera_5.jpg" << ENOENT
                                              << "„Bilder “ endet mit einem Leerzeichen";
    QTest::newRow("a plain name") << "Kamera_5.jpg" << EPERM << QString();
    QTest::newRow("a colon, the disk full") << "Ka:mera_5.jpg" << ENOSPC << QString();
}

void TestDecode::namesFatRefuses()
{
    QFETCH(QString, fileName);
    QFETCH(int, error);
    QFETCH(QString, why);
    try {
        decode::ThrowCreateError(fileName.toStdString(), error);
    } catch (const platform::EFCreateError &e) {
        QCOMPARE(errno, error);
        QCOMPARE(e.Error(), error);
        const QString said = QString::fromUtf8(e.what());
        QVERIFY2(said.startsWith("Datei " + fileName + " kann nicht erstellt werden"), qPrintable(said));
        QCOMPARE(e.HasReason(), !why.isEmpty());
        if (!why.isEmpty())
            QCOMPARE(said, "Datei " + fileName + " kann nicht erstellt werden: "
                               + QString::fromStdString(platform::SystemReason(error)) + " (" + why
                               + ", was das Dateisystem des Bildordners nicht erlaubt, etwa FAT auf USB-Sticks und "
                                 "SD-Karten)");
        return;
    }
    QFAIL("nothing thrown");
}

// Rows for the rule that tells hex text from raw bytes. The text needs at least one pair of digits
// with white space behind it, which is why "41 " counts and "41" does not, and after the first
// pair only digits, white space and zero bytes may follow.
void TestDecode::hexTextRule_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("hex");
    QTest::newRow("camera layout") << QByteArray("FF D8 FF E0 \r\n00 10 ") << true;
    QTest::newRow("small letters, tabs, LF") << QByteArray("ff\td8 \n") << true;
    QTest::newRow("one pair") << QByteArray("41 ") << true;
    QTest::newRow("no space after the pair") << QByteArray("41") << false;
    QTest::newRow("only white space") << QByteArray(" \r\n \t") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("raw JPEG") << QByteArray("\xFF\xD8\xFF\xE0", 4) << false;
    QTest::newRow("letter past F") << QByteArray("FF G8 ") << false;
    // The characters next to the accepted ranges, and those that small
    // letters would fold onto, far into a long text (the wide path).
    const QByteArray longText = QByteArray("AB ").repeated(100);
    // Index 250 is the B of a pair, as 250 = 83 * 3 + 1. Among the characters are ')', '*' and
    // '-', which are tab, LF and CR with the bit 0x20 set, and 0x11, which becomes '1' by that
    // bit; a test that sets the bit without care to treat letters alike would accept them.
    for (const char c : {'/', ':', '@', 'G', '`', 'g', ')', '*', '-', '\x0B', '\x11', '\x80', '\xC1', '\xE6'})
        QTest::newRow(qPrintable(QStringLiteral("0x%1 at 250").arg(uchar(c), 2, 16, QChar('0'))))
            << QByteArray(longText).replace(250, 1, QByteArray(1, c)) << false;
    QTest::newRow("long, every digit") << QByteArray("0123456789abcdefABCDEF \t\r\n").repeated(20) << true;
    // Bytes of value 0 are left out, as the hex mode leaves them out.
    QTest::newRow("0x00 at 250") << QByteArray(longText).replace(250, 1, QByteArray(1, '\0')) << true;
    QTest::newRow("0x00 inside the first pair") << QByteArray("F\0F D8 ", 7) << true;
    QTest::newRow("only 0x00") << QByteArray(8, '\0') << false;
    // Noise before the first pair: at most 256 bytes of it.
    QTest::newRow("XON before the pairs") << "\x11" + longText << true;
    QTest::newRow("G and XOFF before the pairs") << "G\x13\r\n" + longText << true;
    // This row and the next stand on both sides of the bound, so a comparison off by one shows in
    // one of them.
    QTest::newRow("256 bytes of noise") << QByteArray(256, '\x11') + longText << true;
    QTest::newRow("257 bytes of noise") << QByteArray(257, '\x11') + longText << false;
    QTest::newRow("noise between blanks") << QByteArray(" \x13 \x11 ") + longText << true;
    QTest::newRow("noise and no pair") << QByteArray("\x11\x13G") << false;
    // A raw JPEG is never hex text, whatever follows its start.
    QTest::newRow("raw JPEG start, then pairs") << QByteArray("\xFF\xD8", 2) + longText << false;
    QTest::newRow("raw JPEG start after noise") << QByteArray("\x11\xFF\xD8\xFF ", 5) + longText << false;
}

void TestDecode::hexTextRule()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, hex);
    const std::string_view view(text.constData(), std::size_t(text.size()));
    QCOMPARE(decode::IsHexText(view), hex);
    // --auto decides from the payload's first characters.
    QCOMPARE(decode::PayloadIsHex(view), decode::IsHexText(view.substr(0, decode::PayloadHeadLength)));
    // Read in pieces from memory, the same.
    QCOMPARE(decode::IsHexText(decode::JpegInput::Memory(view)), hex);
}

// In each row the block's bytes, how they were taken, and the verdict expected with its numbers.
// The columns for trailing bytes and pictures are checked for every verdict; they are 0 trailing
// bytes for a cut picture and 0 pictures where nothing could be read as a JPEG.
void TestDecode::verdicts_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("takenAs");     // decode::TakenAs
    QTest::addColumn<QByteArray>("head"); // the payload's start; null: that of `written`
    QTest::addColumn<int>("verdict");     // decode::Verdict
    QTest::addColumn<qulonglong>("trailing");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<QString>("detail"); // VerdictDetail(), or the note when the picture was not checked
    using V = decode::Verdict;
    const int raw = int(decode::TakenAs::Raw), hex = int(decode::TakenAs::Hex);
    const QByteArray jpeg = bytes(makeJpeg(64, 48, 1));
    const QByteArray other = bytes(makeJpeg(40, 30, 2));
    // Up to the marker FF DA, where the coded data of a JPEG begin, and 40 bytes more: the header
    // is whole, the picture is not.
    const QByteArray half = jpeg.left(fixtures::FindMarker(jpeg, 0xDA) + 40);
    // Noise that holds no fill byte and no picture start.
    QByteArray noise;
    // The values run from 0x21 to 0xE8 and start again after 200 bytes, so neither blanks, zeros
    // nor 0xFF occur.
    for (int i = 0; i < 700; ++i)
        noise += char(0x21 + i % 200);

    QTest::newRow("whole") << jpeg << raw << QByteArray() << int(V::Picture) << 0ull << 1 << "";
    QTest::newRow("CR LF after") << jpeg + "\r\n" << raw << QByteArray() << int(V::Picture) << 0ull << 1 << "";
    QTest::newRow("0xFF fill after") << jpeg + QByteArray(5, '\xFF') << raw << QByteArray() << int(V::Picture) << 0ull
                                     << 1 << "";
    QTest::newRow("0x00 after") << jpeg + QByteArray(1, '\0') << raw << QByteArray() << int(V::Picture) << 0ull << 1
                                << "";
    QTest::newRow("blanks and tabs after") << jpeg + " \t \r\n"
                                           << raw << QByteArray() << int(V::Picture) << 0ull << 1 << "";
    // What follows the picture's own end marker, not the block's last FF D9.
    QTest::newRow("two pictures") << jpeg + other << raw << QByteArray() << int(V::Trailing) << qulonglong(other.size())
                                  << 2 << "zwei Bilder";
    // The count begins right behind the first picture, so the CR LF before each further picture is
    // included; only the fill at the very end is left out.
    QTest::newRow("three pictures, fill between")
        << jpeg + "\r\n" + other + "\r\n" + jpeg + "\r\n"
        << raw << QByteArray() << int(V::Trailing) << qulonglong(2 + other.size() + 2 + jpeg.size()) << 3
        << "mehrere Bilder";
    // 700 bytes of noise and the two of FF D9. An end marker without a picture before it is
    // neither fill nor a second picture.
    QTest::newRow("700 noise bytes and FF D9") << jpeg + noise + "\xFF\xD9" << raw << QByteArray() << int(V::Trailing)
                                               << 702ull << 1 << "702 Bytes nach dem Bildende";
    // The two zeros before the x are counted with it, the CR LF behind it is not: 3 of the 5
    // bytes.
    QTest::newRow("fill, one byte, fill") << jpeg + QByteArray("\0\0x\r\n", 5) << raw << QByteArray()
                                          << int(V::Trailing) << 3ull << 1 << "3 Bytes nach dem Bildende";
    QTest::newRow("one byte") << jpeg + "x" << raw << QByteArray() << int(V::Trailing) << 1ull << 1
                              << "1 Byte nach dem Bildende";
    QByteArray longNoise;
    // Whole copies of 700 bytes are added until the bound is passed, which happens with the 215th:
    // 150,500 bytes.
    while (longNoise.size() < 150'000)
        longNoise += noise;
    QTest::newRow("noise of several pieces") << jpeg + longNoise + "\r\n"
                                             << raw << QByteArray() << int(V::Trailing) << qulonglong(longNoise.size())
                                             << 1 << QString::number(longNoise.size()) + " Bytes nach dem Bildende";
    const QByteArray large = fixtures::EncodeJpeg({.width = 4000, .height = 3000});
    // Makes sure that the rows below really cross the border between pieces at least twice; a
    // better compressed fixture would quietly stop testing that.
    QVERIFY(large.size() > 2 * qsizetype(decode::JpegPieceSize));
    QTest::newRow("picture of several pieces") << large << raw << QByteArray() << int(V::Picture) << 0ull << 1 << "";
    QTest::newRow("picture of several pieces, cut")
        << large.left(large.size() - 100) << raw << QByteArray() << int(V::Cut) << 0ull << 1 << "";
    QTest::newRow("cut") << half << raw << QByteArray() << int(V::Cut) << 0ull << 1 << "";
    QTest::newRow("cut, FF D9 too early") << half + "\xFF\xD9" << raw << QByteArray() << int(V::Cut) << 0ull << 1 << "";
    // The whole picture behind the broken one does not save it: the verdict is about the first
    // picture, and nothing is counted as trailing.
    QTest::newRow("cut, a second picture after")
        << half + jpeg << raw << QByteArray() << int(V::Cut) << 0ull << 1 << "";
    QTest::newRow("header claims 10000 x 9999")
        << fixtures::HugeHeaderJpeg() << raw << QByteArray() << int(V::Cut) << 0ull << 1 << "";
    const QByteArray scans = fixtures::ManyScanJpeg({.width = 2000, .height = 2000, .refinements = 1000});
    // The scans are counted while decoding, and past 64 the decoder gives up. The verdict is that
    // of a cut picture, but the note says why, and verdicts() compares the note in place of the
    // detail.
    QTest::newRow("a thousand scans") << scans << raw << QByteArray() << int(V::Cut) << 0ull << 1
                                      << "mehr als 64 Scans";

    // Hex text taken as raw bytes, also with what a line leaves before it.
    const QByteArray pairs = bytes(deviceHex(str(jpeg)));
    QTest::newRow("hex") << pairs << raw << QByteArray() << int(V::HexText) << 0ull << 0 << "";
    QTest::newRow("hex, one 0 byte in its first 64")
        << QByteArray(pairs).insert(20, '\0') << raw << QByteArray() << int(V::HexText) << 0ull << 0 << "";
    for (const char *lead : {"\x11", "\x13", "G"})
        QTest::newRow(qPrintable(QStringLiteral("hex after 0x%1").arg(uchar(lead[0]), 2, 16, QChar('0'))))
            << QByteArray(lead) + pairs << raw << QByteArray() << int(V::HexText) << 0ull << 0 << "";
    QTest::newRow("hex after 70 blanks") << QByteArray(70, ' ') + pairs << raw << QByteArray() << int(V::HexText)
                                         << 0ull << 0 << "";
    QTest::newRow("hex of several pieces")
        << bytes(deviceHex(str(large))) << raw << QByteArray() << int(V::HexText) << 0ull << 0 << "";
    // A JPEG is looked for at the first byte only, so one byte of noise in front is enough for
    // NotJpeg.
    QTest::newRow("raw JPEG after noise, binary")
        << "\x11" + jpeg << raw << QByteArray() << int(V::NotJpeg) << 0ull << 0 << "";
    // In hex mode the written bytes are decoded already and no longer show what came in, so the
    // payload's start is given separately. Here it is raw JPEG, which means that the wrong mode
    // was used.
    QTest::newRow("raw JPEG in hex mode") << QByteArray("\x01\x02") << hex << jpeg.left(int(decode::PayloadHeadLength))
                                          << int(V::RawBytes) << 0ull << 0 << "";
    QTest::newRow("hex in hex mode") << jpeg << hex << pairs.left(int(decode::PayloadHeadLength)) << int(V::Picture)
                                     << 0ull << 1 << "";
    QTest::newRow("empty") << QByteArray("") << raw << QByteArray() << int(V::NotJpeg) << 0ull << 0 << "";
}

// One verdict from the bytes in memory and from a range of a file holding
// them between other bytes.
void TestDecode::verdicts()
{
    QFETCH(QByteArray, written);
    QFETCH(int, takenAs);
    QFETCH(QByteArray, head);
    QFETCH(int, verdict);
    QFETCH(qulonglong, trailing);
    QFETCH(int, pictures);
    QFETCH(QString, detail);

    const std::string_view bytesView(written.constData(), std::size_t(written.size()));
    // Null and not merely empty: a row that leaves the column at QByteArray() asks for the start
    // of the written bytes. The view below is taken after this step, because the assignment
    // replaces the array it looks into.
    if (head.isNull())
        head = written.left(int(decode::PayloadHeadLength));
    const std::string_view headView(head.constData(), std::size_t(head.size()));
    const auto as = decode::TakenAs(takenAs);

    const decode::BlockVerdict v = decode::JudgeBlock(bytesView, as, headView);
    QCOMPARE(int(v.verdict), verdict);
    QCOMPARE(qulonglong(v.trailing), trailing);
    QCOMPARE(v.pictures, pictures);
    // A note is there only when the check was given up; otherwise the detail is made from the
    // verdict's numbers.
    QCOMPARE(QString::fromStdString(v.note.empty() ? decode::VerdictDetail(v) : v.note), detail);
    if (v.verdict == decode::Verdict::Picture || v.verdict == decode::Verdict::Trailing)
        QVERIFY(v.width > 0 && v.height > 0);
    // Hex text is what --auto decodes as hex.
    if (v.verdict == decode::Verdict::HexText)
        QVERIFY(decode::PayloadIsHex(headView));
    // The two rules must not contradict each other: bytes that were taken raw and hold a picture
    // may not look like hex to the automatic choice.
    if (v.pictures > 0)
        QVERIFY(!decode::PayloadIsHex(headView) || as == decode::TakenAs::Hex);

    QTemporaryFile file;
    QVERIFY(file.open());
    // The range starts at offset 7 and ends before the second marker. A reader that ignored the
    // length would meet "CAM_E" behind the picture and report 5 trailing bytes for the row
    // "whole".
    const QByteArray before("CAM_B\r\n"), after("CAM_E\r\n");
    QCOMPARE(file.write(before + written + after), qint64(before.size() + written.size() + after.size()));
    // The decoder reads through the descriptor and sees only what has left QFile's buffer.
    QVERIFY(file.flush());
    const decode::JpegInput input = decode::JpegInput::File(file.handle(), std::uint64_t(before.size()),
                                                            std::uint64_t(written.size()));
    // Compared with the verdict from memory, field by field, so a difference at the border of two
    // pieces read from the file comes to light.
    const decode::BlockVerdict f = decode::JudgeBlock(input, as, headView);
    QCOMPARE(int(f.verdict), int(v.verdict));
    QCOMPARE(f.trailing, v.trailing);
    QCOMPARE(f.pictures, v.pictures);
    QCOMPARE(f.width, v.width);
    QCOMPARE(f.height, v.height);
    QCOMPARE(f.note, v.note);
}

void TestDecode::decoderStopsWhereItShould_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("outcome"); // decode::JpegOutcome
    QTest::addColumn<int>("limit");   // decode::JpegLimit
    QTest::addColumn<qulonglong>("pictureEnd");
    QTest::addColumn<bool>("ranOut");
    QTest::addColumn<int>("maxRows"); // rows delivered at most; -1: all of them
    using O = decode::JpegOutcome;
    using L = decode::JpegLimit;
    const QByteArray jpeg = bytes(makeJpeg(160, 120, 1));
    // Cut in the middle of its coded data.
    const qsizetype sos = fixtures::FindMarker(jpeg, 0xDA);
    // Half of the bytes from the start of the scan on, so the header is intact and about half of
    // the coded data is there.
    const QByteArray half = jpeg.left(sos + (jpeg.size() - sos) / 2);
    const qulonglong end = qulonglong(jpeg.size());
    QTest::newRow("whole") << jpeg << int(O::Whole) << int(L::None) << end << false << -1;
    QTest::newRow("whole, another after it") << jpeg + jpeg << int(O::Whole) << int(L::None) << end << false << -1;
    // Every row can still be decoded, so all are delivered; the missing marker alone makes the
    // outcome Warned, and the end of the picture is the end of the data, two bytes before that of
    // the whole file.
    QTest::newRow("no end marker") << jpeg.left(jpeg.size() - 2) << int(O::Warned) << int(L::None) << end - 2 << true
                                   << -1;
    // Fewer rows than the header promises may come out: decoding has to end with the data instead
    // of filling up the rest of the height.
    QTest::newRow("cut") << half << int(O::Warned) << int(L::None) << qulonglong(half.size()) << true << 100;
    // Its data end in the first row of blocks: not a row more is decoded.
    const QByteArray huge = fixtures::HugeHeaderJpeg();
    QTest::newRow("header claims 10000 x 9999")
        << huge << int(O::Warned) << int(L::None) << qulonglong(huge.size()) << true << 1;
    QTest::newRow("no JPEG") << QByteArray("CAM_B hello") << int(O::NotJpeg) << int(L::None) << 0ull << false << 0;
    // 16385 * 10 is a small number of pixels, so only the bound on a side can refuse it.
    QTest::newRow("side") << fixtures::WithSize(jpeg, 16385, 10) << int(O::Refused) << int(L::Side) << 0ull << false
                          << 0;
    // 100,010,000 pixels are refused, while the 99,990,000 of the header with 10000 x 9999 above
    // are let through; the bound lies between the two. Both sides are shorter than the one refused
    // in the row before.
    QTest::newRow("pixels") << fixtures::WithSize(jpeg, 10000, 10001) << int(O::Refused) << int(L::Pixels) << 0ull
                            << false << 0;
    QTest::newRow("coefficients") << fixtures::ManyScanJpeg({.width = 5000, .height = 4000, .refinements = 1})
                                  << int(O::Refused) << int(L::CoefficientMemory) << 0ull << false << 0;
    QTest::newRow("scans") << fixtures::ManyScanJpeg({.width = 640, .height = 480, .refinements = 1000})
                           << int(O::Stopped) << int(L::Scans) << 0ull << false << -1;
    // Has as many refinements as the row before but 12 million pixels in place of 307,200, so the
    // budget of visited blocks is used up before the bound on scans is reached.
    QTest::newRow("work budget") << fixtures::ManyScanJpeg({.width = 4000, .height = 3000, .refinements = 1000})
                                 << int(O::Stopped) << int(L::BlockVisits) << 0ull << false << -1;
}

// The decoder from memory and from a file: where it stops, why, and the
// rows it delivers.
void TestDecode::decoderStopsWhereItShould()
{
    QFETCH(QByteArray, data);
    QFETCH(int, outcome);
    QFETCH(int, limit);
    QFETCH(qulonglong, pictureEnd);
    QFETCH(bool, ranOut);
    QFETCH(int, maxRows);

    QTemporaryFile file;
    QVERIFY(file.open());
    // Five bytes stand in front of the data, so a reader that began at the start of the file
    // instead of at offset 5 would see no JPEG.
    QCOMPARE(file.write("noise" + data), qint64(5 + data.size()));
    QVERIFY(file.flush());
    const decode::JpegInput inputs[] = {
        decode::JpegInput::Memory(std::string_view(data.constData(), std::size_t(data.size()))),
        decode::JpegInput::File(file.handle(), 5, std::uint64_t(data.size())),
    };
    for (const decode::JpegInput &input : inputs) {
        // The same outcome is wanted with a sink and without one, since judging a block must not
        // depend on whether someone looks at the rows.
        for (const bool withSink : {false, true}) {
            CountingSink sink;
            const decode::JpegResult r = decode::DecodeJpeg(input, withSink ? &sink : nullptr);
            QCOMPARE(int(r.outcome), outcome);
            QCOMPARE(int(r.limit), limit);
            QCOMPARE(qulonglong(r.pictureEnd), pictureEnd);
            QCOMPARE(r.dataRanOut, ranOut);
            QCOMPARE(r.readError, 0);
            // A refused picture is still a JPEG: its header was read, which is also why its width
            // and height are known.
            QCOMPARE(r.isJpeg, outcome != int(decode::JpegOutcome::NotJpeg));
            if (r.isJpeg)
                QVERIFY(r.width > 0 && r.height > 0);
            if (!withSink)
                continue;
            QVERIFY(sink.inOrder);
            // With -1 the rows must equal the height announced in Begin(), which also holds, as 0
            // and 0, when Begin() was never called.
            if (maxRows < 0)
                QCOMPARE(sink.rows, sink.height);
            else
                QVERIFY2(sink.rows <= unsigned(maxRows), qPrintable(QString::number(sink.rows)));
            // At the largest scale n/8 that fits the sink.
            if (sink.height) {
                // Looks for the largest n from 8 down to 1 at which the longer side times n/8 fits
                // the sink; both sides of the comparison are multiplied by 8 to stay with whole
                // numbers. The sizes are rounded up: a width of 161 at n = 1 gives (161 + 7) / 8 =
                // 21.
                unsigned n = 8;
                while (n > 1 && std::max(r.width, r.height) * n > decode::MaxJpegEighthSide * 8)
                    --n;
                QCOMPARE(sink.width, (r.width * n + 7) / 8);
                QCOMPARE(sink.height, (r.height * n + 7) / 8);
                // One for grey and three for colour; four would come only for a sink that asks for
                // words, and this one doesn't.
                QVERIFY(sink.components == 1 || sink.components == 3);
            }
        }
    }
}

// A file that can't be read counts as data that end there, with the
// system's reason.
void TestDecode::unreadableFileEndsTheData()
{
#if defined(__linux__)
    QTemporaryFile file;
    QVERIFY(file.open());
    const QByteArray jpeg = bytes(makeJpeg(64, 48, 1));
    QCOMPARE(file.write(jpeg), qint64(jpeg.size()));
    QVERIFY(file.flush());
    // A second descriptor on the same file, open for writing only, makes each read fail with EBADF
    // although the file holds a whole picture. So the failure comes from reading and not from the
    // data.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    const decode::JpegResult r = decode::DecodeJpeg(decode::JpegInput::File(fd, 0, std::uint64_t(jpeg.size())));
    ::close(fd);
    QCOMPARE(r.readError, EBADF);
    QVERIFY(!r.isJpeg);
    QCOMPARE(int(r.outcome), int(decode::JpegOutcome::NotJpeg));
#else
    QSKIP("needs a descriptor opened for writing only");
#endif
}

// Bytes come as one value for grey and three for colour. Words have four bytes in both cases, so a
// grey picture is spread over the three colours there.
void TestDecode::rowLayouts_data()
{
    QTest::addColumn<bool>("grey");
    QTest::addColumn<bool>("words");
    QTest::addColumn<int>("components");
    QTest::newRow("colour, bytes") << false << false << 3;
    QTest::newRow("colour, words") << false << true << 4;
    QTest::newRow("grey, bytes") << true << false << 1;
    QTest::newRow("grey, words") << true << true << 4;
}

// The rows in the layout the sink asks for, into its own buffer or the
// decoder's: red over blue, or their greys.
void TestDecode::rowLayouts()
{
    QFETCH(bool, grey);
    QFETCH(bool, words);
    QFETCH(int, components);

    // Stores all the rows in one block of memory so that single pixels can be looked at
    // afterwards. With own set it offers its buffer to the decoder; without, it returns null and
    // gets a row of the decoder's memory, valid for copying inside Row().
    class Sink : public decode::JpegRowSink {
    public:
        bool words = false, own = false;
        int components = 0;
        unsigned width = 0;
        std::vector<unsigned char> pixels, buffer;
        bool WantsWords() const override { return words; }
        bool Begin(unsigned w, unsigned h, int c) override
        {
            width = w;
            components = c;
            pixels.resize(std::size_t(w) * h * std::size_t(c));
            buffer.resize(std::size_t(w) * std::size_t(c));
            return true;
        }
        unsigned char *RowBuffer(unsigned) override { return own ? buffer.data() : nullptr; }
        void Row(unsigned y, const unsigned char *row) override
        {
            // When a buffer was offered, the row has to be in that very buffer; a decoder that
            // used its own and handed that over would save no copy.
            QVERIFY(!own || row == buffer.data());
            std::copy_n(row, buffer.size(), pixels.begin() + std::ptrdiff_t(y * buffer.size()));
        }
        QColor at(unsigned x, unsigned y) const
        {
            const unsigned char *p = pixels.data() + (std::size_t(y) * width + x) * std::size_t(components);
            if (components == 1)
                return QColor(p[0], p[0], p[0]);
            if (components == 3)
                return QColor(p[0], p[1], p[2]);
            std::uint32_t word;
            // Copied and not read through a cast pointer, since the bytes need not lie at an
            // address fit for a 32-bit number. The word is a QRgb, 0xAARRGGBB as a number, and
            // fromRgba() keeps its alpha for the check below.
            std::memcpy(&word, p, sizeof word);
            return QColor::fromRgba(word);
        }
    };
    fixtures::JpegOptions o;
    o.grey = grey;
    const QByteArray jpeg = fixtures::EncodeJpeg(o);
    for (const bool own : {false, true}) {
        Sink sink;
        sink.words = words;
        sink.own = own;
        const decode::JpegResult r = decode::DecodeJpeg(
            decode::JpegInput::Memory(std::string_view(jpeg.constData(), std::size_t(jpeg.size()))), &sink);
        QCOMPARE(int(r.outcome), int(decode::JpegOutcome::Whole));
        QCOMPARE(sink.components, components);
        // For a grey picture the expected colours are turned into greys by Qt's weights 11, 16 and
        // 5 out of 32: red gives 255 * 11 / 32 = 87, blue 255 * 5 / 32 = 39.
        auto shown = [grey](QColor c) {
            const int g = qGray(c.rgb());
            return grey ? QColor(g, g, g) : c;
        };
        const QColor top = shown(Qt::red), bottom = shown(Qt::blue);
        // One point in the upper and one in the lower part, both away from the border between the
        // colours. JPEG loses a little, so the colours only have to be near; swapped red and blue
        // would still be far off.
        QVERIFY(fixtures::Near(sink.at(5, 5).rgb(), top));
        QVERIFY(fixtures::Near(sink.at(60, 44).rgb(), bottom));
        // The words must be opaque, or an image that honours alpha would show the picture as
        // transparent.
        if (words)
            QCOMPARE(sink.at(5, 5).alpha(), 255);
    }
}

void TestDecode::decodesOnManyThreadsAtOnce()
{
    // Eight multi-scan pictures whose coefficients together are more than
    // the decoder's bound, decoded at once (as the converter's threads
    // judge blocks): the ones over the bound wait for room, and each gives
    // what it gives alone. Room that was not given back would leave a
    // decode waiting for ever.
    fixtures::ManyScanOptions o;
    o.width = 2400;
    o.height = 1800;
    o.refinements = 2;
    const QByteArray jpeg = fixtures::ManyScanJpeg(o);
    // The input is only a view of the picture's bytes and all threads share it, so jpeg and input
    // have to outlive the threads; the joins below see to that.
    const decode::JpegInput input = decode::JpegInput::Memory(
        std::string_view(jpeg.constData(), std::size_t(jpeg.size())));
    const decode::JpegResult alone = decode::DecodeJpeg(input);
    // Both conditions are needed for the test to mean something: eight at once must exceed the
    // bound so that some have to wait, and one alone must fit, or it could never be let in.
    QVERIFY(alone.coefficientBytes * 8 > decode::MaxJpegCoefficientBytes);
    QVERIFY(alone.coefficientBytes <= decode::MaxJpegCoefficientBytes);
    QVERIFY(alone.EndReached());
    std::vector<decode::JpegResult> results(8);
    std::vector<std::thread> threads;
    threads.reserve(results.size());
    // Each thread writes to its own element, so no lock is needed. The vector has its final size
    // beforehand; growing it now would move the elements away from under the references.
    for (decode::JpegResult &r : results)
        threads.emplace_back([&input, &r] { r = decode::DecodeJpeg(input); });
    // All threads are joined before the first result is read.
    for (std::thread &t : threads)
        t.join();
    for (const decode::JpegResult &r : results) {
        QCOMPARE(int(r.outcome), int(alone.outcome));
        QCOMPARE(r.scans, alone.scans);
        QCOMPARE(r.pictureEnd, alone.pictureEnd);
    }
    // All the room is free again: a picture that needs most of it alone.
    o.width = 4000;
    o.height = 3000;
    const QByteArray big = fixtures::ManyScanJpeg(o);
    const decode::JpegResult large = decode::DecodeJpeg(
        decode::JpegInput::Memory(std::string_view(big.constData(), std::size_t(big.size()))));
    // Needs more than half of the bound, so if half of the room had stayed taken by the eight
    // decodes, this one could not have gone ahead.
    QVERIFY(large.coefficientBytes > decode::MaxJpegCoefficientBytes / 2);
    QVERIFY(large.EndReached());
}

// Starts the tests with a QCoreApplication, so no display is needed. The class is declared in this
// source file, which is why its moc output has to be included below.
QTEST_GUILESS_MAIN(TestDecode)
#include "test_decode.moc"
