// The conversion of a recording read in pieces: the same blocks, bytes and
// order as the scan of the whole recording, and the places of the blocks in
// the file as stored, whatever the size of the pieces.

#include "decode/scan/Recording.h"
#include "decode/scan/TextMode.h"
#include "decode/Scanner.h"
#include "decode/scan/Stream.h"
#include "decode/files/Verdict.h"
#include "platform/core/Errors.h"

#include "ReferenceScan.h"

#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Found {
    decode::BlockInfo info;
    std::string head;
    std::string bytes;
};

bool operator==(const Found &a, const Found &b)
{
    return a.info.start == b.info.start && a.info.end == b.info.end && a.info.payloadLength == b.info.payloadLength
           && a.info.complete == b.info.complete && a.info.hex == b.info.hex && a.head == b.head && a.bytes == b.bytes;
}

QByteArray describe(const std::vector<Found> &blocks)
{
    QByteArray out;
    for (const Found &f : blocks)
        out += QByteArray("[") + QByteArray::number(qulonglong(f.info.start)) + ","
               + QByteArray::number(qulonglong(f.info.end)) + " len "
               + QByteArray::number(qulonglong(f.info.payloadLength)) + (f.info.complete ? "" : " cut")
               + (f.info.hex ? " hex" : "") + " head \"" + QByteArray::fromStdString(f.head).toPercentEncoding()
               + "\" bytes \"" + QByteArray::fromStdString(f.bytes).toPercentEncoding() + "\"] ";
    return out;
}

std::vector<Found> streamed(std::string_view recording, decode::PayloadForm form, std::size_t piece)
{
    std::vector<Found> blocks;
    decode::StreamOptions options;
    options.form = form;
    options.reportIncomplete = true;
    options.pieceSize = piece;
    decode::StreamMemory(recording, options, [&](const decode::BlockInfo &info, std::string_view bytes) {
        blocks.push_back({info, std::string(info.payloadHead), std::string(bytes)});
        blocks.back().info.payloadHead = {};
        return true;
    });
    return blocks;
}

// The blocks as a receiver is told of them, their bytes put together from
// the pieces; `protocol` says what broke the order of the calls (a piece
// or an end without a block begun, a block begun twice, a start that
// differs from Begin()'s). Blocks cut short are asked for with
// reportIncomplete off: the receiver hears of them all the same.
struct Received : decode::BlockReceiver {
    std::vector<Found> blocks;
    std::string bytes;
    std::uint64_t start = 0;
    bool open = false;
    std::size_t largestPiece = 0;
    QByteArray protocol;

    bool Begin(std::uint64_t at) override
    {
        if (open)
            protocol += "Begin in a block; ";
        open = true;
        start = at;
        bytes.clear();
        return true;
    }
    bool Bytes(std::string_view piece) override
    {
        if (!open)
            protocol += "Bytes outside a block; ";
        bytes += piece;
        largestPiece = std::max(largestPiece, piece.size());
        return true;
    }
    bool end(const decode::BlockInfo &info, bool complete)
    {
        if (!open || info.start != start || info.complete != complete)
            protocol += "end without its Begin; ";
        open = false;
        blocks.push_back({info, std::string(info.payloadHead), complete ? bytes : std::string()});
        blocks.back().info.payloadHead = {};
        return true;
    }
    bool Complete(const decode::BlockInfo &info) override { return end(info, true); }
    bool Incomplete(const decode::BlockInfo &info) override { return end(info, false); }
};

Received received(std::string_view recording, decode::PayloadForm form, std::size_t piece)
{
    Received r;
    decode::StreamOptions options;
    options.form = form;
    options.pieceSize = piece;
    decode::StreamMemory(recording, options, r);
    if (r.open)
        r.protocol += "a block left open; ";
    return r;
}

// The positional hex rule over a payload on its own: a pair wherever the
// character two places on is a space.
std::string decodePairs(std::string_view t)
{
    std::string out;
    for (std::size_t q = 0; q + 2 < t.size(); ++q)
        if (t[q + 2] == ' ')
            out += char(decode::DecodeHexPair(t[q], t[q + 1]));
    return out;
}

// What the stream must give for the whole recording: in Hex and Binary the
// blocks of the scan over the whole (normalised) recording, with their
// places in the file as stored.
std::vector<Found> expected(std::string_view raw, decode::PayloadForm form)
{
    const bool textMode = form == decode::PayloadForm::Hex;
    Normalized n;
    if (textMode) {
        n = normalizeWithOffsets(raw);
    } else {
        n.text = std::string(raw);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            n.fileOffset.push_back(i);
            n.byte.emplace_back(i);
        }
    }
    const std::string &s = n.text;
    // The payload's first byte in the file: the first one past the bytes
    // the marker and the two skipped characters are made of (in text mode
    // the first that is not 0: those are dropped).
    auto payloadOffset = [&](std::size_t start) -> std::uint64_t {
        if (start + 7 >= s.size())
            return raw.size();
        std::size_t t = start + 6;
        while (!n.byte[t])
            --t;
        std::uint64_t at = *n.byte[t] + 1;
        while (textMode && at < raw.size() && raw[at] == 0)
            ++at;
        return at;
    };
    const Blocks whole = referenceScan(s, textMode ? decode::ScanMode::ConvertHex : decode::ScanMode::ConvertBinary);
    std::vector<Found> out;
    std::size_t completeSeen = 0;
    for (const Place &p : referencePlaces(s)) {
        Found f;
        f.info.start = n.fileOffset[p.start];
        f.info.complete = p.complete;
        const std::uint64_t payloadBegin = payloadOffset(p.start);
        const std::uint64_t payloadEnd = p.end < s.size() ? n.fileOffset[p.end] : raw.size();
        f.info.end = p.complete ? n.fileOffset[p.end + 4] + 1 : payloadEnd;
        f.info.payloadLength = payloadEnd > payloadBegin ? payloadEnd - payloadBegin : 0;
        if (p.start + 7 < p.end)
            f.head = s.substr(p.start + 7, std::min<std::size_t>(decode::PayloadHeadLength, p.end - p.start - 7));
        f.info.hex = textMode || (form == decode::PayloadForm::Auto && decode::PayloadIsHex(f.head));
        if (p.complete) {
            f.bytes = whole.at(completeSeen++);
            if (form == decode::PayloadForm::Auto && f.info.hex)
                f.bytes = decodePairs(decode::NormalizeText(f.bytes) + "CA");
        }
        out.push_back(f);
    }
    if (completeSeen != whole.size())
        out.clear(); // the reference places disagree with the reference scan
    return out;
}

const char *formName(decode::PayloadForm form)
{
    switch (form) {
    case decode::PayloadForm::Hex: return "hex";
    case decode::PayloadForm::Binary: return "binary";
    case decode::PayloadForm::Auto: return "auto";
    }
    return "?";
}

} // namespace

class TestStream : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void streamedEqualsWholeScan_data();
    void streamedEqualsWholeScan();
    void largeBlocksAcrossPieces_data();
    void largeBlocksAcrossPieces();
    void hexLayoutsAcrossPieces_data();
    void hexLayoutsAcrossPieces();
    void chosenBlocks_data();
    void chosenBlocks();
    void fileAsMemory();
    void sinkStops();
    void receiverStops_data();
    void receiverStops();

private:
    QTemporaryDir m_tmp;
};

void TestStream::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY(QDir::setCurrent(m_tmp.path()));
}

void TestStream::streamedEqualsWholeScan_data()
{
    QTest::addColumn<decode::PayloadForm>("form");
    QTest::addColumn<int>("piece");
    for (const decode::PayloadForm form :
         {decode::PayloadForm::Hex, decode::PayloadForm::Binary, decode::PayloadForm::Auto})
        for (const int piece : {1, 2, 3, 5, 7, 8, 13, 64, 1 << 16, 1 << 20})
            QTest::addRow("%s, pieces of %d", formName(form), piece) << form << piece;
}

void TestStream::streamedEqualsWholeScan()
{
    QFETCH(decode::PayloadForm, form);
    QFETCH(int, piece);
    // Pieces that put markers, spaces, line breaks and bytes of value 0 at
    // every awkward place, also across the border of two pieces read.
    // clang-format off
    const std::vector<std::string> parts = {
        "CAM_B", "CAM_E", "CAM_", "CAM", "CA", "C", "_", "B", "E", " ", "  ", "\r\n", "\r", "\n", "\n\r",
        std::string("\0", 1), std::string("\r\0\n", 3), std::string("CA\0M_E", 6), std::string("CAM_\0B", 6),
        std::string(19, '\0'), "\r" + std::string(9, '\0') + "\n",
        "FF ", "D8 ", "0", "9", "A", "f", "G", "x", "\xFF\xD8\xFF\xE0", "\xFF", "CAM_B\r\n", "CAM_CAM_B",
        "CAM_B\r\nCAM_E", "CAM_B\r\nCAM_B", "12 34 56 78 9A BC DE F0 12 34 56 78 9A BC DE F0 \r\n",
        "ff d8 ff e0 00 10 4a 46 49 46 00 01 01 01 00 48 00 48 00 00  \n",
    };
    // clang-format on
    std::mt19937 rng(20240607u + unsigned(piece));
    for (int round = 0; round < 2500; ++round) {
        std::string s;
        const int count = int(rng() % 60);
        for (int k = 0; k < count; ++k)
            s += parts[rng() % parts.size()];
        if (rng() % 4 == 0 && !s.empty())
            s.resize(rng() % s.size());
        const std::vector<Found> want = expected(s, form);
        const std::vector<Found> got = streamed(s, form, std::size_t(piece));
        const Received pieces = received(s, form, std::size_t(piece));
        for (const auto &[name, found] : {std::pair{"sink", got}, std::pair{"receiver", pieces.blocks}})
            if (found != want)
                QFAIL(qPrintable(QStringLiteral("%1, \"%2\":\n got  %3\n want %4")
                                     .arg(QString::fromLatin1(name),
                                          QString::fromLatin1(QByteArray::fromStdString(s).toPercentEncoding()),
                                          QString::fromLatin1(describe(found)), QString::fromLatin1(describe(want)))));
        QVERIFY2(pieces.protocol.isEmpty(), pieces.protocol.constData());
    }
}

void TestStream::largeBlocksAcrossPieces_data()
{
    QTest::addColumn<decode::PayloadForm>("form");
    QTest::addColumn<int>("piece");
    for (const decode::PayloadForm form :
         {decode::PayloadForm::Hex, decode::PayloadForm::Binary, decode::PayloadForm::Auto})
        for (const int piece : {1, 2, 3, 7, 4096, 65537, 1 << 20})
            QTest::addRow("%s, pieces of %d", formName(form), piece) << form << piece;
}

void TestStream::largeBlocksAcrossPieces()
{
    QFETCH(decode::PayloadForm, form);
    QFETCH(int, piece);
    // Blocks larger than a piece and than the scan's 64 KiB window, hex and
    // raw in turn, with LF-only lines, noise bytes of value 0 and a block
    // cut short by a new start marker.
    std::mt19937 rng(31u);
    std::string s = "BILD\r";
    for (int k = 0; k < 8; ++k) {
        std::string picture(20000 + rng() % 90000, '\0');
        for (char &c : picture)
            c = char(rng());
        s += "CAM_B\r\n";
        if (k % 2 == 0) {
            for (std::size_t i = 0; i < picture.size(); ++i) {
                static const char digits[] = "0123456789ABCDEF";
                s += digits[(unsigned char)picture[i] >> 4];
                s += digits[picture[i] & 15];
                s += ' ';
                if (i % 16 == 15)
                    s += k % 4 == 0 ? "\r\n" : "\n";
                if (rng() % 5000 == 0)
                    s += '\0';
            }
        } else {
            s += picture;
        }
        s += k == 5 ? "" : "CAM_E";
    }
    const std::vector<Found> want = expected(s, form);
    QCOMPARE(want.size(), std::size_t(8));
    const std::vector<Found> got = streamed(s, form, std::size_t(piece));
    QVERIFY(got == want);
    // Through a receiver the same bytes come in pieces about the size of
    // those read: no block is held whole (a piece's line breaks can double
    // it; Auto holds back a payload's head until it is read whole).
    const Received pieces = received(s, form, std::size_t(piece));
    QVERIFY(pieces.blocks == want);
    QVERIFY2(pieces.protocol.isEmpty(), pieces.protocol.constData());
    QVERIFY2(pieces.largestPiece <= 2 * std::size_t(piece) + decode::PayloadHeadLength + 16,
             qPrintable(QString::number(pieces.largestPiece)));
}

void TestStream::hexLayoutsAcrossPieces_data()
{
    QTest::addColumn<int>("pairsPerLine");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("blockPairs");
    QTest::addColumn<int>("mostSpoilt");
    struct Layout {
        const char *name;
        int pairs;
        QByteArray end;
        bool small;
    };
    const Layout layouts[] = {
        {"16 pairs, CR LF", 16, "\r\n", false},
        {"32 pairs, two spaces before CR LF", 32, "  \r\n", false},
        {"16 pairs, LF only, small letters", 16, "\n", true},
        {"16 pairs, CR only", 16, "\r", false},
        {"15 pairs, LF then a space", 15, "\n ", false},
        {"17 pairs, CR, 0, LF", 17, QByteArray("\r\0\n", 3), true},
        {"16 pairs, LF CR", 16, "\n\r", false},
        {"20 pairs, 0 before CR LF", 20, QByteArray("\0\r\n", 3), false},
        {"16 pairs, two spaces before LF", 16, "  \n", true},
        {"32 pairs, LF only", 32, "\n", false},
        {"16 pairs, LF LF", 16, "\n\n", false},
    };
    for (const Layout &l : layouts)
        for (const int piece : {5, 61, 4096, 1 << 20})
            QTest::addRow("%s, pieces of %d", l.name, piece) << l.pairs << l.end << l.small << piece << 3000 << 12;
    // Blocks of several of the 64 KiB stretches the text mode takes at a
    // time, in pieces that end right after an LF (49 characters a line),
    // inside a CR LF, and at or just past such a stretch.
    for (const Layout &l : {layouts[0], layouts[1], layouts[2], layouts[4], layouts[8]})
        for (const int piece : {49, 4901, 65536, 65537, 1 << 20})
            QTest::addRow("%s, long blocks, pieces of %d", l.name, piece)
                << l.pairs << l.end << l.small << piece << 40000 << 12;
    // Spoilt all over: lone CRs and LFs at the end of a piece, an LF
    // between a pair and its space, so that a space follows it.
    for (const Layout &l : {layouts[2], layouts[9], layouts[10]})
        for (const int piece : {2, 3, 5, 61})
            QTest::addRow("%s, spoilt all over, pieces of %d", l.name, piece)
                << l.pairs << l.end << l.small << piece << 3000 << 600;
}

void TestStream::hexLayoutsAcrossPieces()
{
    QFETCH(int, pairsPerLine);
    QFETCH(QByteArray, lineEnd);
    QFETCH(bool, small);
    QFETCH(int, piece);
    QFETCH(int, blockPairs);
    QFETCH(int, mostSpoilt);
    // Hex text of other layouts than the device's, blocks of many lines,
    // spoilt here and there: the text mode's changes are made on the way
    // into the scan, whose long strides meet every kind of line end.
    std::mt19937 rng(unsigned(pairsPerLine) * 977u + unsigned(piece));
    const char *digits = small ? "0123456789abcdef" : "0123456789ABCDEF";
    const std::vector<std::string> spoilers = {
        std::string("\0", 1), " ", "  ", "\r", "\n", "\r\n", std::string("\r\0\n", 3), "x", "CAM_E", "CAM_B\r\n",
    };
    std::string s = "BILD\r";
    for (int k = 0; k < 4; ++k) {
        s += k == 1 ? "CAM_B\n" : "CAM_B\r\n";
        const std::size_t count = std::size_t(blockPairs) + rng() % std::size_t(2 * blockPairs);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char c = static_cast<unsigned char>(rng());
            s += digits[c >> 4];
            s += digits[c & 15];
            s += ' ';
            if (int(i % std::size_t(pairsPerLine)) == pairsPerLine - 1)
                s.append(lineEnd.constData(), std::size_t(lineEnd.size()));
        }
        s += k == 2 ? "" : "CAM_E";
    }
    const int spoils = int(rng() % unsigned(mostSpoilt));
    for (int k = 0; k < spoils; ++k) {
        const std::string &spoiler = spoilers[rng() % spoilers.size()];
        s.insert(rng() % s.size(), spoiler);
    }
    const std::vector<Found> want = expected(s, decode::PayloadForm::Hex);
    QVERIFY(want.size() >= 4);
    const std::vector<Found> got = streamed(s, decode::PayloadForm::Hex, std::size_t(piece));
    QVERIFY2(got == want, describe(got).left(2000).constData());
    const Received pieces = received(s, decode::PayloadForm::Hex, std::size_t(piece));
    QVERIFY(pieces.blocks == want);
    QVERIFY2(pieces.protocol.isEmpty(), pieces.protocol.constData());
}

void TestStream::chosenBlocks_data()
{
    QTest::addColumn<QByteArray>("recording");
    QTest::addColumn<decode::PayloadForm>("form");
    QTest::addColumn<bool>("textAsIs");
    QTest::addColumn<qulonglong>("end");
    QTest::addColumn<qulonglong>("payloadLength");
    QTest::addColumn<QByteArray>("bytes");
    using decode::PayloadForm;
    const QByteArray split("CAM_BG\r\0\nFF D8 \r\nCAM_E", 22);
    // The payload starts past the bytes the two skipped characters are
    // made of: a CR skipped is not counted, nor are the bytes of value 0
    // after it, but its LF (the payload's first character) is.
    QTest::newRow("hex, skipped CR, 0, LF")
        << split << PayloadForm::Hex << false << 22ull << 9ull << QByteArray("\xFF\xD8");
    QTest::newRow("binary, skipped CR, 0, LF")
        << split << PayloadForm::Binary << false << 22ull << 10ull << split.mid(7, 10);
    QTest::newRow("hex, skipped lone CR")
        << QByteArray("CAM_BG\rFF D8 CAM_E") << PayloadForm::Hex << false << 18ull << 6ull << QByteArray("\xFF\xD8");
    QTest::newRow("hex, skipped lone LF")
        << QByteArray("CAM_BG\nFF D8 CAM_E") << PayloadForm::Hex << false << 18ull << 7ull << QByteArray("\xFF\xD8");
    QTest::newRow("hex, 0 after the skip") << QByteArray("CAM_BGH\0\0FF D8 CAM_E", 20) << PayloadForm::Hex << false
                                           << 20ull << 6ull << QByteArray("\xFF\xD8");
    // The text as it stands, as the live scan sees it: an LF alone is one
    // skipped character, not the CR LF the text mode makes of it.
    QTest::newRow("hex, LF after the marker")
        << QByteArray("CAM_B\nFF D8 CAM_E") << PayloadForm::Hex << false << 17ull << 6ull << QByteArray("\xFF\xD8");
    QTest::newRow("hex as it stands, LF after the marker")
        << QByteArray("CAM_B\nFF D8 CAM_E") << PayloadForm::Hex << true << 17ull << 5ull << QByteArray("\xD8");
    QTest::newRow("hex as it stands, 0 and CR kept") << QByteArray("CAM_B\r\0F\r 12 CAM_E", 18) << PayloadForm::Hex
                                                     << true << 18ull << 6ull << QByteArray("\xF0\x12");
}

void TestStream::chosenBlocks()
{
    QFETCH(QByteArray, recording);
    QFETCH(decode::PayloadForm, form);
    QFETCH(bool, textAsIs);
    QFETCH(qulonglong, end);
    QFETCH(qulonglong, payloadLength);
    QFETCH(QByteArray, bytes);
    const std::string text = recording.toStdString();
    if (textAsIs)
        QCOMPARE(referenceScan(text, decode::ScanMode::LiveHex), Blocks{bytes.toStdString()});
    for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(1) << 20}) {
        decode::StreamOptions options;
        options.form = form;
        options.textAsIs = textAsIs;
        options.pieceSize = piece;
        std::vector<Found> blocks;
        decode::StreamMemory(text, options, [&](const decode::BlockInfo &info, std::string_view b) {
            blocks.push_back({info, {}, std::string(b)});
            return true;
        });
        QCOMPARE(blocks.size(), std::size_t(1));
        QCOMPARE(blocks[0].info.start, std::uint64_t(0));
        QCOMPARE(blocks[0].info.end, std::uint64_t(end));
        QCOMPARE(blocks[0].info.payloadLength, std::uint64_t(payloadLength));
        QCOMPARE(QByteArray::fromStdString(blocks[0].bytes), bytes);
    }
}

void TestStream::fileAsMemory()
{
    // Reading the file gives what the same bytes in memory give.
    std::mt19937 rng(8u);
    std::string s;
    for (int k = 0; k < 200; ++k)
        s += (k % 3 ? "CAM_B\r\n12 34 \r\nAB CD \n" : "x\0CAM_B\r\n\xFF\xD8\xFF") + std::to_string(rng())
             + (k % 7 ? "CAM_E" : "");
    {
        std::FILE *f = std::fopen("recording.txt", "wb");
        QVERIFY(f);
        QCOMPARE(std::fwrite(s.data(), 1, s.size(), f), s.size());
        QCOMPARE(std::fclose(f), 0);
    }
    for (const decode::PayloadForm form :
         {decode::PayloadForm::Hex, decode::PayloadForm::Binary, decode::PayloadForm::Auto}) {
        std::vector<Found> fromFile;
        decode::StreamOptions options;
        options.form = form;
        options.reportIncomplete = true;
        options.pieceSize = 100;
        const decode::StreamResult result = decode::StreamBlocks(
            "recording.txt", options, [&](const decode::BlockInfo &info, std::string_view bytes) {
                fromFile.push_back({info, std::string(info.payloadHead), std::string(bytes)});
                fromFile.back().info.payloadHead = {};
                return true;
            });
        QVERIFY2(fromFile == streamed(s, form, 1 << 20), formName(form));
        QCOMPARE(result.fileSize, std::uint64_t(s.size()));
        QCOMPARE(result.complete + result.incomplete, std::uint64_t(fromFile.size()));
        QVERIFY(result.incomplete > 0);
    }
    // A file that is not there, and a folder, can't be opened.
    QDir().mkpath("folder");
    for (const char *name : {"missing.txt", "folder"}) {
        try {
            decode::StreamBlocks(name, {}, [](const decode::BlockInfo &, std::string_view) { return true; });
            QFAIL("no error");
        } catch (const platform::EFOpenError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(name));
            QCOMPARE(e.Error(), std::string_view(name) == "folder" ? EISDIR : ENOENT);
        }
    }
}

void TestStream::sinkStops()
{
    // The stream ends at the block whose sink says so.
    const std::string s = "CAM_B\r\na CAM_E CAM_B\r\nb CAM_E CAM_B\r\nc CAM_E";
    std::vector<std::string> seen;
    decode::StreamOptions options;
    options.pieceSize = 3;
    const decode::StreamResult result = decode::StreamMemory(s, options,
                                                             [&](const decode::BlockInfo &, std::string_view bytes) {
                                                                 seen.emplace_back(bytes);
                                                                 return seen.size() < 2;
                                                             });
    QCOMPARE(seen, (std::vector<std::string>{"a ", "b "}));
    QVERIFY(result.stopped);
}

void TestStream::receiverStops_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QByteArray>("seen");
    // Each call's false stops the stream there: nothing after it.
    QTest::newRow("Begin") << QByteArray("Begin") << QByteArray("B0 ");
    QTest::newRow("Bytes") << QByteArray("Bytes") << QByteArray("B0 b ");
    QTest::newRow("Complete") << QByteArray("Complete") << QByteArray("B0 b C ");
    QTest::newRow("Incomplete") << QByteArray("Incomplete") << QByteArray("B0 b C B16 I ");
}

void TestStream::receiverStops()
{
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, seen);
    struct Stopping : decode::BlockReceiver {
        QByteArray stopAt, calls;
        bool Begin(std::uint64_t start) override { return note("Begin", "B" + QByteArray::number(start)); }
        bool Bytes(std::string_view piece) override
        {
            return piece.empty() || note("Bytes", QByteArray(piece.data(), qsizetype(piece.size())));
        }
        bool Complete(const decode::BlockInfo &) override { return note("Complete", "C"); }
        bool Incomplete(const decode::BlockInfo &) override { return note("Incomplete", "I"); }
        bool note(const QByteArray &name, const QByteArray &what)
        {
            calls += what + " ";
            return name != stopAt;
        }
    } receiver;
    receiver.stopAt = call;
    // "\x0b" is what the hex pair "0b" stands for.
    const std::string s = "CAM_B\r\n0b CAM_E CAM_B\r\nx CAM_B\r\n1c CAM_E";
    decode::StreamOptions options;
    options.form = decode::PayloadForm::Hex;
    options.pieceSize = 1;
    const decode::StreamResult result = decode::StreamMemory(s, options, receiver);
    QCOMPARE(receiver.calls, seen.replace("b", "\x0b"));
    QVERIFY(result.stopped);
}

QTEST_GUILESS_MAIN(TestStream)
#include "test_stream.moc"
