// The simulated camera: payload formatting, the command state machine, its
// pictures, the paced transmitter on a fake clock, and the program itself
// on a pseudo-terminal.

#include "tools/sim/Block.h"
#include "tools/sim/Device.h"
#include "tools/sim/Sender.h"
#include "tools/sim/TestCard.h"

#include "ReferenceScan.h"
#include "Simulator.h"
#include "decode/files/Verdict.h"
#include "picture/JpegDecode.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The first block of a hex recording as the program's conversion scan
// reads it.
std::string HexPicture(const std::string &recording)
{
    const Blocks blocks = referenceScan(recording, decode::ScanMode::ConvertHex);
    // Without a block the result is an empty string, so a comparison with a real picture fails
    // instead of reading past the end. For an empty payload, no block and an empty block look the
    // same here.
    return blocks.empty() ? std::string() : blocks.front();
}

// A picture as the program's picture area decodes it.
struct Decoded {
    bool ok = false;    // a whole picture: decodes to its end marker without a warning
    bool error = false; // stopped by an error
    int width = 0;
    int height = 0;
    double mean = 0; // average sample value
};

// Runs the bytes through the picture decoder and, if that gives an image, through the verdict as
// well. Bytes that are no JPEG or give no image come back with ok false and zero sizes, but with
// the error flag already set from the decoder's code.
Decoded Decode(const std::string &bytes)
{
    const JpegDecodeResult r = DecodeJpegImage(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    Decoded d;
    d.error = r.errorCode != 0;
    if (!r.isJpeg || r.image.isNull())
        return d;
    // Getting an image is not enough for ok: the decoder must also report no error and the
    // separate verdict must call the bytes a picture.
    d.ok = !d.error && decode::JudgeJpeg(bytes).verdict == decode::Verdict::Picture;
    d.width = r.image.width();
    d.height = r.image.height();
    double sum = 0;
    for (int y = 0; y < r.image.height(); ++y)
        for (int x = 0; x < r.image.width(); ++x) {
            const QRgb p = r.image.pixel(x, y);
            sum += qRed(p) + qGreen(p) + qBlue(p);
        }
    // The mean runs over three channels of each pixel and so lies between 0 and 255; a pure red
    // picture gives 85. The null image has returned above, so the divisor is not zero.
    d.mean = sum / (3.0 * d.width * d.height);
    return d;
}

std::string Bytes(const QByteArray &a)
{
    // The length is passed along because the bytes may contain zeros, at which a plain C string
    // would end.
    return std::string(a.constData(), static_cast<std::size_t>(a.size()));
}

// Payload of a block answer, decoded by its data form.
std::string PayloadPicture(const sim::Answer &a, sim::DataForm form)
{
    // The hex scan looks for the block's markers and therefore needs the whole answer. Raw data is
    // cut out by its offsets instead, with payloadEnd one past the last payload byte.
    if (form == sim::DataForm::Hex)
        return HexPicture(a.bytes);
    return a.bytes.substr(a.payloadBegin, a.payloadEnd - a.payloadBegin);
}

// A running bravelko-sim and the test's end of its terminal.
class SimProcess : public Simulator {
public:
    explicit SimProcess(const QStringList &args)
    {
        Start(args);
        device = Device();
    }
    // Runs before the base class's destructor, so the test's end of the terminal is closed before
    // Simulator is torn down.
    ~SimProcess() { CloseLine(); }

    bool OpenLine(const QString &path)
    {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. O_NONBLOCK
        // keeps read from blocking, which leaves all waiting to poll and its time limits.
        fd = open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        termios t{};
        tcgetattr(fd, &t);
        // Without raw mode the line discipline would echo input, translate CR and LF and hold
        // bytes back until a line ends, and the byte-for-byte comparisons would fail.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        return true;
    }
    void CloseLine()
    {
        if (fd >= 0)
            close(fd);
        // The reset makes a second call harmless: tests close the line themselves and the
        // destructor closes it again, by which time the old number could belong to another
        // descriptor.
        fd = -1;
    }
    void Send(const std::string &bytes) const
    {
        // Expects the terminal to take the whole text in one write, which suits the short commands
        // sent here. The macro leaves by a plain return, so this method has to be void, and a
        // failure ends only Send, not the calling test.
        QCOMPARE_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until the text ends with `until` (or a guard of 10 s runs out).
    std::string ReadUntil(const std::string &until)
    {
        std::string got;
        QDeadlineTimer guard(10000);
        while (!guard.hasExpired()) {
            // Only the tail is compared, so `until` must be the last thing the simulator sends for
            // now: "OK\r\n" followed by more bytes in the same read would not end the loop. On a
            // timeout the caller gets what has arrived and its own comparison fails.
            if (got.size() >= until.size() && got.compare(got.size() - until.size(), until.size(), until) == 0)
                break;
            pollfd p{fd, POLLIN, 0};
            // The short wait of 50 ms lets the loop look at the guard regularly even on a silent
            // line.
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

    QString device;
    int fd = -1;
};

} // namespace

// Each test builds its own device, sender or process, so nothing carries over from one slot to the
// next and their order does not matter. The sender tests pass the time in as microseconds and
// never wait; only the tests that start the program depend on real time.
class TestSim : public QObject {
    Q_OBJECT
private slots:
    void hexPayload_data();
    void hexPayload();
    void rawBlock();

    void commands_data();
    void commands();
    void pictureFollowsSettings_data();
    void pictureFollowsSettings();
    void flashBrightens();
    void freshPicturesAreNumbered();
    void storedPictures_data();
    void storedPictures();
    void storedPicturesAreDistinctCards();
    void brokenPictureStopsTheDecoder();
    void moreStoredPictures();

    void senderPacesToLineRate();
    void senderDelayStallAndPartialWrites();
    void senderCutsBlock_data();
    void senderCutsBlock();
    void senderNoiseBetweenAnswers();
    void senderVanishPoint();

    void senderNoiseVolumeAndMarkers();

    void endToEndPicture();
    void endToEndPortLinkReopenAndExit();
    void endToEndCutBlock();
    void endToEndVanishAndReturn();
    void badOption();
};

void TestSim::hexPayload_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("\x0f", 1);
    // 31, 32 and 33 bytes sit around the line limit: one short line, one exactly full line, and a
    // full line followed by one with a single pair.
    QTest::newRow("31 bytes") << QByteArray(31, '\xA5');
    QTest::newRow("32 bytes, one full line") << QByteArray(32, '\x20');
    QTest::newRow("33 bytes") << QByteArray(33, '\0');
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // 256 bytes make eight full lines, so this row covers each digit pair and also a text whose
    // last line is full.
    QTest::newRow("all byte values") << all;
    QTest::newRow("a test card") << QByteArray::fromStdString(sim::MakeTestCard({}));
}

void TestSim::hexPayload()
{
    QFETCH(QByteArray, bytes);
    const std::string picture = Bytes(bytes);
    const std::string text = sim::FormatHexPayload(picture);

    // Lines of "XX " pairs in capital digits, 32 to a line except the last,
    // each ending with the space of its last pair and CR LF.
    std::size_t pairs = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        // The last line needs its CR LF too; a text that just stops is caught here.
        QVERIFY(end != std::string::npos);
        const std::string line = text.substr(pos, end - pos);
        QVERIFY(!line.empty());
        // A pair takes three characters with its space, so a full line of 32 pairs is 96
        // characters long before CR LF.
        QCOMPARE(line.size() % 3, 0u);
        QVERIFY(line.size() / 3 <= sim::PairsPerLine);
        // Only a line with more text behind it must be full. With 33 bytes the text has 103
        // characters: the first line ends at 96, and 98 < 103 demands 32 pairs; the second ends at
        // 101, and 103 < 103 lets it stay short.
        if (end + 2 < text.size())
            QCOMPARE(line.size() / 3, sim::PairsPerLine);
        for (std::size_t i = 0; i < line.size(); i += 3) {
            QVERIFY(QByteArrayView("0123456789ABCDEF").contains(line[i]));
            QVERIFY(QByteArrayView("0123456789ABCDEF").contains(line[i + 1]));
            QCOMPARE(line[i + 2], ' ');
        }
        pairs += line.size() / 3;
        pos = end + 2;
    }
    // This counts pairs only; whether they carry the right values is settled by reading them back
    // through the scan below.
    QCOMPARE(pairs, picture.size());

    // Framed as a block and read by the conversion scan: the same bytes.
    const sim::Block block = sim::FrameBlock(picture, sim::DataForm::Hex);
    QVERIFY(block.bytes.starts_with("CAM_B\r\n"));
    QVERIFY(block.bytes.ends_with("CAM_E\r\n"));
    // The offsets must enclose exactly the payload, including its last CR LF but neither marker.
    QCOMPARE(block.bytes.substr(block.payloadBegin, block.payloadEnd - block.payloadBegin), text);
    QCOMPARE(HexPicture(block.bytes), picture);
}

void TestSim::rawBlock()
{
    const std::string picture = sim::MakeTestCard({});
    const sim::Block block = sim::FrameBlock(picture, sim::DataForm::Raw);
    // Raw data runs straight into the end marker: no line break is added after the picture, since
    // it would read as part of the data.
    QCOMPARE(block.bytes, "CAM_B\r\n" + picture + "CAM_E\r\n");
    // The start marker "CAM_B\r\n" is 7 bytes long, so the payload starts at offset 7.
    QCOMPARE(block.payloadBegin, 7u);
    QCOMPARE(block.payloadEnd, 7u + picture.size());
}

void TestSim::commands_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("answers"); // the line answers, in order
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("flash");
    QTest::addColumn<bool>("direct");
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("awaitingNumber");

    // The defaults describe a freshly built device: flash off, direct off, small pictures, hex
    // data, no number awaited. A row names only what its input changes, so a row without flags
    // also checks that nothing else moved.
    auto row = [](const char *name, const QByteArray &in, const QByteArray &out, int blocks = 0, bool flash = false,
                  bool direct = false, bool large = false, bool raw = false, bool awaiting = false) {
        QTest::newRow(name) << in << out << blocks << flash << direct << large << raw << awaiting;
    };
    row("AT", "AT\r", "OK\r\n");
    row("AT small letters", "at\r", "OK\r\n");
    row("other AT command", "ATZ\r", "OK\r\n");
    row("dial", "ATD 01234\r", "CONNECT 9600\r\n");
    row("dial tone", "ATDT01234\r", "CONNECT 9600\r\n");
    row("dial without number", "ATD \r", "NO CARRIER\r\n");
    row("flash on", "CONBE\r", "OK CONBE\r\n", 0, true);
    row("flash on and off", "CONBE\rCONBA\r", "OK CONBE\r\nOK CONBA\r\n");
    row("direct on", "CONSD\r", "OK CONSD\r\n", 0, false, true);
    row("direct off", "CONSD\rCONSI\r", "OK CONSD\r\nOK CONSI\r\n");
    row("large", "CONRH\r", "OK CONRH\r\n", 0, false, false, true);
    row("small", "CONRH\rCONRL\r", "OK CONRH\r\nOK CONRL\r\n");
    row("raw data", "CONDB\r", "OK CONDB\r\n", 0, false, false, false, true);
    row("hex data", "CONDB\rCONDH\r", "OK CONDB\r\nOK CONDH\r\n");
    row("all four settings", "CONBE\rCONSD\rCONRH\rCONDB\r", "OK CONBE\r\nOK CONSD\r\nOK CONRH\r\nOK CONDB\r\n", 0,
        true, true, true, true);
    row("LF ending", "CONBE\n", "OK CONBE\r\n", 0, true);
    // The LF after the CR must neither repeat the answer nor bring an ERR of its own.
    row("CR LF ending answers once", "CONBE\r\n", "OK CONBE\r\n", 0, true);
    row("empty lines ignored", "\r\r\n\n\r", "");
    row("blanks around a command", " CONRH \r", "OK CONRH\r\n", 0, false, false, true);
    // Without CR or LF the command stays unanswered and, as the flash column shows, has no effect
    // yet.
    row("no ending yet", "CONBE", "");
    row("unknown", "FOO\r", "ERR\r\n");
    // AT works in small letters as well, but the camera's own commands are matched by case.
    row("camera commands in small letters", "conbe\r", "ERR\r\n");
    row("picture", "BILD\r", "", 1);
    row("two pictures", "BILD\rBILD\r", "", 2);
    // BILDE alone sends nothing; it only makes the device take the next line as a picture number.
    row("download announced", "BILDE\r", "", 0, false, false, false, false, true);
}

void TestSim::commands()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, answers);
    QFETCH(int, blocks);
    sim::Device device;
    std::string lines;
    int blockCount = 0;
    // Line answers are joined and blocks merely counted, so a row fixes the order of the lines but
    // not where a block stands between them.
    for (const sim::Answer &a : device.Receive(Bytes(input))) {
        if (a.isBlock)
            ++blockCount;
        else
            lines += a.bytes;
    }
    QCOMPARE(lines, Bytes(answers));
    QCOMPARE(blockCount, blocks);
    // QTEST compares with the current row's column of the given name, so these strings must match
    // the columns added in commands_data.
    QTEST(device.Settings().flash, "flash");
    QTEST(device.Settings().direct, "direct");
    QTEST(device.Settings().size == sim::PictureSize::Large, "large");
    QTEST(device.Settings().form == sim::DataForm::Raw, "raw");
    QTEST(device.AwaitingNumber(), "awaitingNumber");
}

void TestSim::pictureFollowsSettings_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("raw");
    QTest::newRow("defaults: small, hex") << QByteArray() << 160 << 120 << false;
    QTest::newRow("large") << QByteArray("CONRH\r") << 640 << 480 << false;
    QTest::newRow("large then small") << QByteArray("CONRH\rCONRL\r") << 160 << 120 << false;
    QTest::newRow("raw") << QByteArray("CONDB\r") << 160 << 120 << true;
    QTest::newRow("large raw") << QByteArray("CONRH\rCONDB\r") << 640 << 480 << true;
    QTest::newRow("raw then hex") << QByteArray("CONDB\rCONDH\r") << 160 << 120 << false;
}

void TestSim::pictureFollowsSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, raw);
    sim::Device device;
    // The answers to the settings are dropped here because commands() checks them; what counts is
    // that the settings last until the next BILD.
    device.Receive(Bytes(settings));
    const auto answers = device.Receive("BILD\r");
    QCOMPARE(answers.size(), 1u);
    const sim::Answer &a = answers.front();
    QVERIFY(a.isBlock);
    QVERIFY(a.bytes.starts_with("CAM_B\r\n"));
    QVERIFY(a.bytes.ends_with("CAM_E\r\n"));
    // Nothing but the end marker may follow payloadEnd, which pins the offset exactly.
    QCOMPARE(a.bytes.substr(a.payloadEnd), "CAM_E\r\n");
    // The picture read back from the wire equals the answer's own copy, so the checks below can
    // decode that copy whatever the data form was.
    QCOMPARE(PayloadPicture(a, raw ? sim::DataForm::Raw : sim::DataForm::Hex), a.picture);
    const Decoded d = Decode(a.picture);
    QVERIFY(d.ok);
    QCOMPARE(d.width, width);
    QCOMPARE(d.height, height);
}

void TestSim::flashBrightens()
{
    sim::Device device;
    const std::string dark = device.Receive("BILD\r").at(0).picture;
    device.Receive("CONBE\r");
    const std::string bright = device.Receive("BILD\r").at(0).picture;
    // The two pictures also differ in their number, which alone could shift the mean a little. The
    // margin of 20 on a scale of 0 to 255 asks for more than that.
    QVERIFY(Decode(bright).mean > Decode(dark).mean + 20);
}

void TestSim::freshPicturesAreNumbered()
{
    sim::Device device;
    const auto answers = device.Receive("BILD\rBILD\r");
    QCOMPARE(device.PicturesTaken(), 2u);
    QVERIFY(answers.at(0).picture != answers.at(1).picture);
    sim::CardOptions second;
    second.label = "BRAVELKO 2.1 BILD 2";
    second.number = 2;
    // Equal options must give equal bytes: the second picture matches a card built separately with
    // the same label and number, all other options being left at their defaults.
    QCOMPARE(answers.at(1).picture, sim::MakeTestCard(second));
}

void TestSim::storedPictures_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("picture"); // 0: nothing sent
    QTest::addColumn<bool>("raw");
    QTest::newRow("3") << QByteArray("BILDE\r3\r") << 3 << false;
    QTest::newRow("1 with CR LF") << QByteArray("BILDE\r\n1\r\n") << 1 << false;
    QTest::newRow("5 raw") << QByteArray("CONDB\rBILDE\r5\r") << 5 << true;
    QTest::newRow("blanks around the number") << QByteArray("BILDE\r 2 \r") << 2 << false;
    // 9, 0, 12 and -1 are numbers outside the stored pictures 1 to 5; like text that is no number,
    // they bring no block.
    QTest::newRow("9") << QByteArray("BILDE\r9\r") << 0 << false;
    QTest::newRow("0") << QByteArray("BILDE\r0\r") << 0 << false;
    QTest::newRow("12") << QByteArray("BILDE\r12\r") << 0 << false;
    QTest::newRow("negative") << QByteArray("BILDE\r-1\r") << 0 << false;
    QTest::newRow("no number") << QByteArray("BILDE\rzwei\r") << 0 << false;
    // BILD is taken as the number line here, fails as one and takes no picture, which the count of
    // pictures taken confirms in the test body.
    QTest::newRow("a command in its place") << QByteArray("BILDE\rBILD\r") << 0 << false;
    QTest::newRow("empty line") << QByteArray("BILDE\r\r") << 0 << false;
}

void TestSim::storedPictures()
{
    QFETCH(QByteArray, input);
    QFETCH(int, picture);
    QFETCH(bool, raw);
    sim::Device device;
    std::vector<sim::Answer> blocks;
    for (sim::Answer &a : device.Receive(Bytes(input)))
        if (a.isBlock)
            blocks.push_back(std::move(a));
    if (picture == 0) {
        QVERIFY(blocks.empty());
    } else {
        QCOMPARE(blocks.size(), 1u);
        QCOMPARE(blocks[0].picture, device.StoredPicture(picture));
        QCOMPARE(PayloadPicture(blocks[0], raw ? sim::DataForm::Raw : sim::DataForm::Hex),
                 device.StoredPicture(picture));
    }
    // The download is over either way: the next line is a command again.
    QVERIFY(!device.AwaitingNumber());
    const auto next = device.Receive("AT\r");
    QCOMPARE(next.size(), 1u);
    QCOMPARE(next[0].bytes, "OK\r\n");
    // Sending a stored picture does not count as taking one; only BILD raises this number.
    QCOMPARE(device.PicturesTaken(), 0u);
}

void TestSim::moreStoredPictures()
{
    // Ten stored pictures: 6 to 10 are new cards, 1 to 5 the same as ever.
    sim::DeviceConfig config;
    config.storedPictures = 10;
    sim::Device ten(config);
    // A device with default settings serves as the reference: a larger store must not change the
    // cards that both devices have.
    const sim::Device five;
    QCOMPARE(ten.StoredPictures(), 10);
    for (int n = 1; n <= 5; ++n)
        QCOMPARE(ten.StoredPicture(n), five.StoredPicture(n));
    QVERIFY(ten.StoredPicture(10) != ten.StoredPicture(9));
    const auto tenth = ten.Receive("BILDE\r10\r");
    QCOMPARE(tenth.size(), 1u);
    QCOMPARE(tenth[0].picture, ten.StoredPicture(10));
    // 11 is one past the store and gets no answer at all, not even an error line.
    QVERIFY(ten.Receive("BILDE\r11\r").empty());
    QVERIFY(five.StoredPictures() == 5);
}

void TestSim::brokenPictureStopsTheDecoder()
{
    // The second picture sent, a stored one, names a Huffman table its
    // header never defines; the pictures before and after it are whole.
    sim::DeviceConfig config;
    // The number counts pictures in the order they are sent, fresh and stored alike: BILD is the
    // first, stored picture 3 the second, stored picture 4 the third.
    config.brokenPicture = 2;
    sim::Device device(config);
    std::vector<sim::Answer> blocks;
    for (sim::Answer &a : device.Receive("BILD\rBILDE\r3\rBILDE\r4\r"))
        if (a.isBlock)
            blocks.push_back(std::move(a));
    QCOMPARE(blocks.size(), 3u);
    QCOMPARE(device.PicturesSent(), 3u);
    QVERIFY(Decode(blocks[0].picture).ok);
    const std::string &broken = blocks[1].picture;
    // The damage replaces bytes without changing the length. The device's stored copy stays whole,
    // since only the answer sent differs from it.
    QCOMPARE(broken.size(), device.StoredPicture(3).size());
    QVERIFY(broken != device.StoredPicture(3));
    QCOMPARE(broken, sim::WithUndefinedHuffmanTable(device.StoredPicture(3)));
    // The hex text must carry the damaged picture faithfully, so that the decoder's error comes
    // from the picture and not from its transmission.
    QCOMPARE(PayloadPicture(blocks[1], sim::DataForm::Hex), broken);
    QVERIFY(Decode(broken).error); // stopped by an error, not a warning
    QCOMPARE(blocks[2].picture, device.StoredPicture(4));
    QVERIFY(Decode(blocks[2].picture).ok);
}

void TestSim::storedPicturesAreDistinctCards()
{
    sim::Device device;
    for (int n = 1; n <= sim::DefaultStoredPictures; ++n) {
        const Decoded d = Decode(device.StoredPicture(n));
        QVERIFY(d.ok);
        QCOMPARE(d.width, 160);
        QCOMPARE(d.height, 120);
        // Comparing with the lower numbers only is enough to meet each pair once: card 4 is held
        // against 1, 2 and 3.
        for (int m = 1; m < n; ++m)
            QVERIFY(device.StoredPicture(n) != device.StoredPicture(m));
    }
    // A counter-check for Decode itself: if it accepted just anything, the ok checks above would
    // prove nothing.
    QVERIFY(!Decode("CAM_B").ok);
}

namespace {
// Runs the sender on a fake clock in 1 ms steps up to untilUs, writing all it offers.
std::string Drain(sim::Sender &sender, std::int64_t fromUs, std::int64_t untilUs)
{
    std::string out;
    // Both ends are included, so equal times ask the sender at a single instant. A later call on
    // the same sender should go on from where the last one stopped, as a real clock would.
    for (std::int64_t t = fromUs; t <= untilUs; t += 1000) {
        // Asks again at the same instant until nothing is offered, because one request yields at
        // most 4096 bytes and an answer may come in several pieces.
        for (std::string_view r = sender.Ready(t, 4096); !r.empty(); r = sender.Ready(t, 4096)) {
            // The piece is only a view, so it is copied before Sent tells the sender to move on.
            out += r;
            sender.Sent(r.size(), t);
        }
    }
    return out;
}

sim::Answer LineAnswer(const std::string &text, unsigned delayMs = 0)
{
    sim::Answer a;
    a.bytes = text;
    a.delayMs = delayMs;
    return a;
}

sim::Answer BlockAnswer(const std::string &picture)
{
    // The payload need not be a JPEG for the sender tests. Twenty bytes of 0x11 do, giving text
    // whose offsets are easy to count.
    const sim::Block b = sim::FrameBlock(picture, sim::DataForm::Hex);
    sim::Answer a;
    a.bytes = b.bytes;
    a.isBlock = true;
    a.payloadBegin = b.payloadBegin;
    a.payloadEnd = b.payloadEnd;
    a.picture = picture;
    return a;
}
} // namespace

void TestSim::senderPacesToLineRate()
{
    sim::Sender paced{sim::SenderConfig{}};
    paced.Queue(LineAnswer(std::string(2000, 'x')), 0);
    // 9600 bit/s at 10 bits a byte: a byte every 1041 us, the first at once.
    QCOMPARE(Drain(paced, 0, 0).size(), 1u);
    // Byte k is due at k * 1041 us, and 960 * 1041 = 999,360 is the last one within the second.
    // Due times must follow this fixed schedule: counted from each actual write, the 1 ms steps
    // would stretch the gaps to 2 ms and let only about 500 bytes through.
    QCOMPARE(Drain(paced, 1000, 1'000'000).size(), 960u);
    QVERIFY(!paced.Idle());
    // 1,000,000 % 1041 is 640, so the next byte is due 401 us later, at 1,000,401 = 961 * 1041.
    QCOMPARE(paced.NextDueUs(1'000'000), 1'000'000 + 1041 - (1'000'000 % 1041));

    // Rate 0 switches pacing off, so all 10000 bytes leave at one instant, though in several
    // pieces of at most 4096.
    sim::Sender fast({.rate = 0});
    fast.Queue(LineAnswer(std::string(10000, 'y')), 0);
    QCOMPARE(Drain(fast, 0, 0).size(), 10000u);
    QVERIFY(fast.Idle());
    // -1 stands for nothing due, which a caller must not take for a time.
    QCOMPARE(fast.NextDueUs(0), -1);
}

void TestSim::senderDelayStallAndPartialWrites()
{
    sim::Sender sender({.rate = 0, .stallAfter = 10, .stallMs = 500});
    sender.Queue(LineAnswer("CONNECT 9600\r\n", 2000), 0);
    sender.Queue(BlockAnswer(std::string(20, '\x11')), 0);
    // The delay of 2000 ms counts from queueing at 0. The block behind has no delay of its own but
    // still waits, as answers leave in order.
    QCOMPARE(Drain(sender, 0, 1'999'000), "");
    QCOMPARE(sender.NextDueUs(0), 2'000'000);

    // A write that takes only part: the rest stays queued, nothing lost.
    std::string_view r = sender.Ready(2'000'000, 4096);
    QCOMPARE(r, "CONNECT 9600\r\n");
    // Only 3 of the 14 bytes are reported as written, so the next offer must begin at the fourth.
    // They are put into out by hand because Drain did not send them.
    sender.Sent(3, 2'000'000);
    std::string out = "CON";
    r = sender.Ready(2'000'000, 4096);
    QCOMPARE(r, "NECT 9600\r\n");
    // Zero bytes written must leave the queue as it is; Drain then gets the same "NECT 9600"
    // again.
    sender.Sent(0, 2'000'000); // the terminal buffer is full
    out += Drain(sender, 2'000'000, 2'000'000);
    // The stall counts from the block's first byte, marker included: 7 bytes of "CAM_B\r\n" and 3
    // of "11 " make the ten. The line answer before it does not count.
    QCOMPARE(out, "CONNECT 9600\r\nCAM_B\r\n11 ");

    // Ten bytes of the block, then a pause of 500 ms, then the rest.
    QCOMPARE(Drain(sender, 2'001'000, 2'499'000), "");
    out += Drain(sender, 2'500'000, 2'500'000);
    QCOMPARE(out, "CONNECT 9600\r\n" + BlockAnswer(std::string(20, '\x11')).bytes);
    QVERIFY(sender.Idle());
}

void TestSim::senderCutsBlock_data()
{
    QTest::addColumn<int>("cutAfter");
    QTest::addColumn<bool>("cut");
    // cutAfter counts payload bytes only, so even 0 lets the 7-byte start marker out, unlike
    // stallAfter and vanishAfter, which include the marker.
    QTest::newRow("nothing of the payload") << 0 << true;
    QTest::newRow("part of the payload") << 5 << true;
    QTest::newRow("one short of the payload") << 13 << true;
    // With 14 the payload is complete and nothing is left to cut, so the end marker goes out as
    // well.
    QTest::newRow("the whole payload") << 14 << false;
    QTest::newRow("more than the payload") << 1000 << false;
}

void TestSim::senderCutsBlock()
{
    QFETCH(int, cutAfter);
    QFETCH(bool, cut);
    const sim::Answer block = BlockAnswer("\x01\x02\x03\x04"); // "01 02 03 04 \r\n": 14 payload bytes
    sim::Sender sender({.rate = 0, .cutAfter = cutAfter});
    sender.Queue(block, 0);
    // The answer queued behind shows that a cut drops the rest of the block, end marker included,
    // and that the sender then carries on.
    sender.Queue(LineAnswer("OK\r\n"), 0);
    const std::string out = Drain(sender, 0, 0);
    // For cutAfter 5 the wire shows 7 + 5 bytes, "CAM_B\r\n01 02", directly followed by "OK\r\n".
    if (cut)
        QCOMPARE(out, block.bytes.substr(0, 7 + static_cast<std::size_t>(cutAfter)) + "OK\r\n");
    else
        QCOMPARE(out, block.bytes + "OK\r\n");
    // Line answers are never cut.
    sim::Sender lines({.rate = 0, .cutAfter = 0});
    lines.Queue(LineAnswer("OK CONBE\r\n"), 0);
    QCOMPARE(Drain(lines, 0, 0), "OK CONBE\r\n");
}

void TestSim::senderNoiseBetweenAnswers()
{
    const sim::SenderConfig config{.rate = 0, .noiseRate = 100, .noiseStart = 7};
    sim::Sender a(config);
    sim::Sender b(config);
    const std::string noiseA = Drain(a, 0, 1'000'000);
    // 100 bytes a second over one second, with one byte of play for whether the ends of the span
    // count.
    QVERIFY(noiseA.size() >= 99 && noiseA.size() <= 101);
    QCOMPARE(Drain(b, 0, 1'000'000), noiseA); // same start value, same noise
    sim::Sender other({.rate = 0, .noiseRate = 100, .noiseStart = 8});
    QVERIFY(Drain(other, 0, 1'000'000) != noiseA);

    // An answer goes out whole, with no noise inside it, and noise resumes after.
    a.Queue(LineAnswer("OK\r\n"), 1'000'500);
    QCOMPARE(Drain(a, 1'000'500, 1'000'500), "OK\r\n");
    // Half a second at this rate is about 50 bytes; the limit of 40 leaves room for a gap after
    // the answer.
    QVERIFY(Drain(a, 1'001'500, 1'500'000).size() >= 40);

    sim::Sender quiet({.rate = 0});
    QCOMPARE(Drain(quiet, 0, 1'000'000), "");
}

void TestSim::senderNoiseVolumeAndMarkers()
{
    // A volume of noise, then none; stray markers sprinkled into it.
    sim::Sender s({.rate = 0, .noiseRate = 100000, .noiseStart = 3, .noiseLimit = 50000, .markerEvery = 1000});
    const std::string noise = Drain(s, 0, 2'000'000);
    // At 100000 bytes a second the limit is reached after about half a second. Draining for two
    // seconds shows that the noise really ends there.
    QCOMPARE(noise.size(), std::size_t(50000));
    QCOMPARE(s.NextDueUs(2'000'000), -1);
    const sim::NoiseCounts &counts = s.Noise();
    QCOMPARE(counts.bytes, 50000LL);
    const auto occurrences = [&](const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = noise.find(what); at != std::string::npos; at = noise.find(what, at + 1))
            ++n;
        return n;
    };
    const unsigned markers = counts.strayEnd + counts.strayStart + counts.cutBlock;
    // One marker in about 1000 bytes makes some 50 in 50000; the wide band allows for uneven
    // spacing.
    QVERIFY(markers >= 30 && markers <= 70);
    QVERIFY(counts.strayEnd > 0 && counts.strayStart > 0 && counts.cutBlock > 0);
    QCOMPARE(occurrences("CAM_E"), std::size_t(counts.strayEnd));
    // A cut block opens with the same start marker as a stray one, so both counts add up here.
    // Only the picture bytes behind the marker tell them apart, which the next comparison uses.
    QCOMPARE(occurrences("CAM_B"), std::size_t(counts.strayStart + counts.cutBlock));
    QCOMPARE(occurrences("CAM_B\r\nFF D8 FF E0 "), std::size_t(counts.cutBlock));
}

void TestSim::endToEndPicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimProcess sim({"--rate", "0", "--connect-delay", "20", "--save-dir", dir.path()});
    QVERIFY2(!sim.device.isEmpty(), "no device line");
    QVERIFY(sim.OpenLine(sim.device));

    sim.Send("AT\r");
    // Each answer is read before the next command goes out, since ReadUntil stops only when the
    // expected text stands at the very end.
    QCOMPARE(sim.ReadUntil("\r\n"), "OK\r\n");
    sim.Send("ATD 01234\r");
    QCOMPARE(sim.ReadUntil("\r\n"), "CONNECT 9600\r\n");
    sim.Send("CONDH\r");
    QCOMPARE(sim.ReadUntil("\r\n"), "OK CONDH\r\n");
    sim.Send("BILD\r");
    const std::string block = sim.ReadUntil("CAM_E\r\n");
    QVERIFY(block.starts_with("CAM_B\r\n"));
    QVERIFY(block.ends_with("CAM_E\r\n"));
    // find returns the first match, so finding it 7 bytes before the end also shows that the
    // marker occurs only once.
    QCOMPARE(block.find("CAM_E"), block.size() - 7);

    QFile saved(dir.filePath("sent_1.jpg"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const std::string picture = Bytes(saved.readAll());
    QVERIFY(Decode(picture).ok);
    QCOMPARE(HexPicture(block), picture);

    // Raw data: the block carries the saved file itself.
    sim.Send("CONDB\rBILDE\r4\r");
    const std::string raw = sim.ReadUntil("CAM_E\r\n");
    // Files are numbered by pictures sent: stored picture 4 is the second one sent and lands in
    // sent_2.jpg.
    QFile stored(dir.filePath("sent_2.jpg"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(raw, "OK CONDB\r\nCAM_B\r\n" + Bytes(stored.readAll()) + "CAM_E\r\n");
}

void TestSim::endToEndPortLinkReopenAndExit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimProcess sim({"--rate", "0", "--ports", dir.path(), "--com", "3"});
    QVERIFY(!sim.device.isEmpty());
    const QString link = dir.filePath("COM3");
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.device);

    QVERIFY(sim.OpenLine(link));
    sim.Send("AT\r");
    QCOMPARE(sim.ReadUntil("\r\n"), "OK\r\n");
    // The port closed and opened again: the terminal is still there.
    sim.CloseLine();
    QVERIFY(sim.OpenLine(link));
    sim.Send("CONRH\r");
    QCOMPARE(sim.ReadUntil("\r\n"), "OK CONRH\r\n");

    // Many large pictures asked for and none read: the terminal's buffer
    // fills, yet the simulator still ends at once on SIGTERM.
    for (int i = 0; i < 5; ++i)
        sim.Send("BILD\r");
    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(5000));
    // terminate() sends SIGTERM, whose default action would show up as a crash exit. A normal exit
    // with code 0 means the program handled the signal and ended by itself.
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    // Both checks are needed: exists() follows the link and is also false for a link left
    // dangling, which only isSymLink() would notice.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(link));
}

void TestSim::endToEndCutBlock()
{
    SimProcess sim({"--rate", "0", "--cut-after", "10", "--no-ack"});
    QVERIFY(sim.OpenLine(sim.device));
    sim.Send("CONDH\rBILD\rAT\r");
    const std::string got = sim.ReadUntil("OK\r\n");
    // With --no-ack the setting CONDH gets no answer while AT still does. That leaves 7 bytes of
    // start marker, 10 of payload, "FF D8 FF E", and 4 of "OK\r\n".
    QCOMPARE(got.size(), 7u + 10u + 4u);
    QVERIFY(got.starts_with("CAM_B\r\nFF D8 FF E"));
    QVERIFY(got.ends_with("OK\r\n"));
    QCOMPARE(got.find("CAM_E"), std::string::npos);
}

void TestSim::senderVanishPoint()
{
    // Ten bytes of each block, then nothing until the device is back; then
    // the rest of that block, and the next block the same way.
    sim::Sender sender({.rate = 0, .vanishAfter = 10});
    const sim::Answer block = BlockAnswer(std::string(20, '\x11'));
    sender.Queue(LineAnswer("OK\r\n", 0), 0);
    sender.Queue(block, 0);
    sender.Queue(block, 0);
    std::string out = Drain(sender, 0, 0);
    QCOMPARE(out, "OK\r\n" + block.bytes.substr(0, 10));
    QVERIFY(sender.VanishDue());
    // A whole second later still nothing comes: time alone does not release the block, only the
    // call to Vanished() does.
    QCOMPARE(Drain(sender, 1'000'000, 1'000'000), "");
    sender.Vanished();
    QVERIFY(!sender.VanishDue());
    // This one drain brings the rest of the first block and the first 10 bytes of the second,
    // which is why a vanish is due again right after it.
    out += Drain(sender, 1'000'000, 1'000'000);
    QVERIFY(sender.VanishDue());
    sender.Vanished();
    out += Drain(sender, 1'000'000, 1'000'000);
    // Put together, the pieces give both blocks without a byte lost or sent twice.
    QCOMPARE(out, "OK\r\n" + block.bytes + block.bytes);
    QVERIFY(!sender.VanishDue());
    QVERIFY(sender.Idle());
}

void TestSim::endToEndVanishAndReturn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tee = dir.filePath("tee.bin");
    SimProcess sim({"--rate", "0", "--ports", dir.path(), "--com", "3", "--vanish-after", "20", "--vanish-ms", "100",
                    "--tee", tee});
    const QString link = dir.filePath("COM3");
    QVERIFY(sim.OpenLine(link));
    sim.Send("CONDH\rBILD\r");

    // The first 20 bytes of the block, then the terminal hangs up.
    std::string first;
    // Reads by hand instead of with ReadUntil, because here the hang-up itself is the expected
    // end: poll reports it even though only POLLIN was asked for, and read then returns 0 or an
    // error.
    for (QDeadlineTimer guard(10000); !guard.hasExpired();) {
        pollfd p{sim.fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(sim.fd, buf, sizeof buf);
        if (n <= 0)
            break;
        first.append(buf, static_cast<std::size_t>(n));
    }
    // The 20 bytes count from the block's start: 7 of marker and 13 of payload, "FF D8 FF E0 0".
    // The line answer before them is extra.
    QCOMPARE(first, std::string("OK CONDH\r\nCAM_B\r\nFF D8 FF E0 0"));
    // The old descriptor belongs to the terminal that hung up; OpenLine would overwrite its number
    // without closing it.
    sim.CloseLine();

    // It says where it is now and moves the link there.
    const QString device = sim.NextDevice();
    QVERIFY2(!device.isEmpty(), sim.Output().constData());
    QVERIFY(device.startsWith("/dev/"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), device);
    QVERIFY(sim.OpenLine(link));
    const std::string rest = sim.ReadUntil("CAM_E\r\n");
    QVERIFY(rest.ends_with("CAM_E\r\n"));
    // It copies each piece to its tee file only after the piece went out on
    // the terminal; once it has ended, the file holds all it sent.
    sim.Stop();
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QFile all(tee);
    QVERIFY(all.open(QIODevice::ReadOnly));
    // The tee file must match both halves joined, so nothing was dropped or repeated across the
    // change of terminals.
    QCOMPARE(Bytes(all.readAll()), first + rest);
}

void TestSim::badOption()
{
    QProcess p;
    p.start(QStringLiteral(BRAVELKO_SIM_BINARY), {"--rate", "schnell"});
    QVERIFY(p.waitForFinished(5000));
    // A bad value must end the program by itself with code 2 and a message naming the option, the
    // value and the number expected.
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains("--rate") && err.contains("schnell") && err.contains("Zahl"), qPrintable(err));
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestSim)
#include "test_sim.moc"
