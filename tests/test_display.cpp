// The picture area and its JPEG decoder: good, broken and hostile data.
#include "JpegFixtures.h"

#include "picture/JpegDecode.h"
#include "app/ArrivingPicture.h"
#include "app/TImage.h"
#include "platform/Guard.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <jerror.h>

using decode::MaxJpegBlockVisits;
using decode::MaxJpegScans;
using fixtures::EncodeJpeg;
using fixtures::JpegOptions;
using fixtures::Near;
using fixtures::WithSize;

namespace {

// A picture big enough that its coded data outweighs the header.
QByteArray bigPicture()
{
    JpegOptions o;
    o.width = 160;
    o.height = 120;
    return EncodeJpeg(o);
}

// A failure after a good header: the first scan names a Huffman table
// that does not exist.
QByteArray badTableSelector()
{
    QByteArray jpeg = EncodeJpeg();
    const qsizetype sos = fixtures::FindMarker(jpeg, 0xDA);
    jpeg[sos + 6] = char(0x33);
    return jpeg;
}

// The same in the second of three scans: the first scan's component has
// already been read when the error is met.
QByteArray badSecondScan()
{
    JpegOptions o;
    o.scanPerComponent = true;
    QByteArray jpeg = EncodeJpeg(o);
    const qsizetype sos = fixtures::FindMarker(jpeg, 0xDA, 1);
    jpeg[sos + 5] = char(99);
    return jpeg;
}

// A camera-like picture, red over blue.
QByteArray cameraPicture(int width, int height, bool progressive = false)
{
    JpegOptions o;
    o.width = width;
    o.height = height;
    o.progressive = progressive;
    return EncodeJpeg(o);
}

QByteArray manyScans(int width, int height, int refinements, bool grey = false, bool baseline = false)
{
    fixtures::ManyScanOptions o;
    o.width = width;
    o.height = height;
    o.refinements = refinements;
    o.grey = grey;
    o.baseline = baseline;
    return fixtures::ManyScanJpeg(o);
}

} // namespace

class TestDisplay : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void decodesPictures_data();
    void decodesPictures();
    void truncatedPictureShowsWhatDecoded();
    void errorAfterHeaderIsReported_data();
    void errorAfterHeaderIsReported();
    void brokenDataNeverCrashes_data();
    void brokenDataNeverCrashes();
    void decodesAtReducedScale_data();
    void decodesAtReducedScale();
    void workIsBounded_data();
    void workIsBounded();
    void judgedAndShownFromOneDecode_data();
    void judgedAndShownFromOneDecode();

    void loadFromFile_data();
    void loadFromFile();
    void decodeErrorShownOncePerPicture();
    void stretchesToTheArea();
    void boundedPictureShownWithoutBox();
    void refusalNamesTheLimit_data();
    void refusalNamesTheLimit();
    void arrivingBlockMemoryGoes_data();
    void arrivingBlockMemoryGoes();

private:
    QStringList m_messages;
    platform::ErrorPresenter m_oldPresenter;
};

void TestDisplay::init()
{
    m_messages.clear();
    m_oldPresenter = platform::SetErrorPresenter([this](const QString &text, const QString &) { m_messages << text; });
}

void TestDisplay::cleanup()
{
    platform::SetErrorPresenter(m_oldPresenter);
}

void TestDisplay::decodesPictures_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("top");
    QTest::addColumn<QColor>("bottom");

    QTest::newRow("baseline colour") << EncodeJpeg() << QSize(64, 48) << QColor(Qt::red) << QColor(Qt::blue);
    JpegOptions grey;
    grey.grey = true;
    grey.top = QColor(200, 200, 200);
    grey.bottom = QColor(40, 40, 40);
    QTest::newRow("greyscale") << EncodeJpeg(grey) << QSize(64, 48) << grey.top << grey.bottom;
    JpegOptions progressive;
    progressive.progressive = true;
    progressive.width = 33;
    progressive.height = 17;
    progressive.top = Qt::green;
    progressive.bottom = Qt::yellow;
    QTest::newRow("progressive, odd size")
        << EncodeJpeg(progressive) << QSize(33, 17) << QColor(Qt::green) << QColor(Qt::yellow);
    JpegOptions scans;
    scans.scanPerComponent = true;
    QTest::newRow("one scan per component")
        << EncodeJpeg(scans) << QSize(64, 48) << QColor(Qt::red) << QColor(Qt::blue);
}

void TestDisplay::decodesPictures()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QSize, size);
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);

    const JpegDecodeResult r = DecodeJpegImage(jpeg);
    QVERIFY(r.isJpeg);
    QCOMPARE(r.errorCode, 0);
    QCOMPARE(r.image.size(), size);
    QVERIFY(Near(r.image.pixel(1, 1), top));
    QVERIFY(Near(r.image.pixel(size.width() - 2, size.height() - 2), bottom));
}

void TestDisplay::truncatedPictureShowsWhatDecoded()
{
    const QByteArray full = bigPicture();
    const QByteArray cut = full.left(full.size() * 2 / 3);
    const JpegDecodeResult r = DecodeJpegImage(cut);
    QVERIFY(r.isJpeg);
    QCOMPARE(r.errorCode, 0); // a premature end is no error
    QCOMPARE(r.image.size(), QSize(160, 120));
    QVERIFY(Near(r.image.pixel(5, 5), Qt::red));
    // The part that never arrived is filled, not the colour of the picture.
    QVERIFY(!Near(r.image.pixel(150, 115), Qt::blue, 60));
}

void TestDisplay::errorAfterHeaderIsReported_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<QSize>("size");
    QTest::newRow("undefined Huffman table") << badTableSelector() << QSize(64, 48);
    QTest::newRow("bad component in second scan") << badSecondScan() << QSize(64, 48);
    QTest::newRow("larger than 16384") << WithSize(EncodeJpeg(), 16385, 10) << QSize();
    QTest::newRow("65500 x 65500") << WithSize(EncodeJpeg(), 65500, 65500) << QSize();
}

void TestDisplay::errorAfterHeaderIsReported()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QSize, size);
    const JpegDecodeResult r = DecodeJpegImage(jpeg);
    QVERIFY(r.isJpeg);
    QVERIFY(r.Failed());
    // libjpeg stopped on the data, or the limits refused the picture.
    QCOMPARE(r.errorCode > 0, size.isValid());
    QCOMPARE(r.refusal != JpegRefusal::None, !size.isValid());
    if (size.isValid())
        QCOMPARE(r.image.size(), size);
    else
        QVERIFY(r.image.isNull());
}

void TestDisplay::brokenDataNeverCrashes_data()
{
    // The edges by name; cut, damaged and random data are in the fuzz
    // corpus (fuzz/corpus/jpeg), which fuzz_replay_jpeg replays with these
    // checks and more.
    QTest::addColumn<QByteArray>("data");

    const QByteArray good = bigPicture();
    const qsizetype sos = fixtures::FindMarker(good, 0xDA);
    QTest::newRow("header only") << good.left(sos);
    QTest::newRow("header and EOI") << good.left(sos) + QByteArray("\xFF\xD9", 2);
    QTest::newRow("SOI only") << QByteArray("\xFF\xD8", 2);
    QTest::newRow("zero width") << WithSize(good, 0, 120);
    QTest::newRow("huge, data cut") << WithSize(good, 16384, 16384).left(good.size() / 2);
    QTest::newRow("65535 x 65535") << WithSize(good, 65535, 65535);
    QTest::newRow("markers only") << QByteArray("\xFF\xD8\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xD9", 10);
}

void TestDisplay::brokenDataNeverCrashes()
{
    QFETCH(QByteArray, data);
    const JpegDecodeResult r = DecodeJpegImage(data);
    if (!r.isJpeg) {
        QVERIFY(r.image.isNull());
        return;
    }
    QVERIFY(unsigned(r.image.width()) <= decode::MaxJpegEighthSide);
    QVERIFY(unsigned(r.image.height()) <= decode::MaxJpegEighthSide);
}

void TestDisplay::decodesAtReducedScale_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<QSize>("shown");

    // Pictures that fit twice the area are decoded at their full size.
    QTest::newRow("160 x 120") << cameraPicture(160, 120) << QSize(160, 120);
    QTest::newRow("640 x 480") << cameraPicture(640, 480) << QSize(640, 480);
    QTest::newRow("640 x 480 progressive") << cameraPicture(640, 480, true) << QSize(640, 480);
    // Larger ones at the largest n/8 that fits 640 x 480.
    QTest::newRow("641 x 481 at 7/8") << cameraPicture(641, 481) << QSize(561, 421);
    QTest::newRow("1280 x 960 at 4/8") << cameraPicture(1280, 960) << QSize(640, 480);
    QTest::newRow("1280 x 960 progressive at 4/8") << cameraPicture(1280, 960, true) << QSize(640, 480);
    QTest::newRow("2000 x 1500 at 2/8") << cameraPicture(2000, 1500) << QSize(500, 375);
    QTest::newRow("480 x 640 upright at 6/8") << cameraPicture(480, 640) << QSize(360, 480);
    QTest::newRow("6000 x 100 at 1/8") << cameraPicture(6000, 100) << QSize(750, 13);
}

void TestDisplay::decodesAtReducedScale()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QSize, shown);
    const JpegDecodeResult r = DecodeJpegImage(jpeg);
    QVERIFY(r.isJpeg);
    QCOMPARE(r.errorCode, 0);
    QVERIFY(!r.limited);
    QCOMPARE(r.image.size(), shown);
    QVERIFY(Near(r.image.pixel(shown.width() / 2, 1), Qt::red));
    QVERIFY(Near(r.image.pixel(shown.width() / 2, shown.height() - 2), Qt::blue));
}

void TestDisplay::workIsBounded_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<QSize>("fullSize");
    QTest::addColumn<QSize>("shown");     // invalid: refused
    QTest::addColumn<int>("scans");       // scans read into the picture shown
    QTest::addColumn<bool>("limited");    // later scans left unread
    QTest::addColumn<bool>("twoColours"); // red over blue, else all red

    // What the line brought: a huge picture with 1002 scans (1000 of them
    // refinements), refused on its header's size.
    QTest::newRow("14000 x 14000, 1002 scans")
        << manyScans(14000, 14000, 1000, true) << QSize(14000, 14000) << QSize() << 0 << false << false;

    // The pixel limit: 100 megapixels.
    QTest::newRow("10000 x 10000 baseline at 1/8")
        << manyScans(10000, 10000, 0, false, true) << QSize(10000, 10000) << QSize(1250, 1250) << 1 << false << false;
    QTest::newRow("10000 x 10001 baseline refused")
        << manyScans(10000, 10001, 0, false, true) << QSize(10000, 10001) << QSize() << 0 << false << false;

    // The coefficient buffer of a multi-scan picture: 5000 x 4000 needs
    // 60 MB at 4:2:0; the same size in one scan needs none.
    QTest::newRow("5000 x 4000, 3 scans, refused")
        << manyScans(5000, 4000, 1) << QSize(5000, 4000) << QSize() << 0 << false << false;
    QTest::newRow("5000 x 4000 baseline")
        << manyScans(5000, 4000, 0, false, true) << QSize(5000, 4000) << QSize(625, 500) << 1 << false << false;
    QTest::newRow("4608 x 3456, 3 scans, at the limit")
        << manyScans(4608, 3456, 1) << QSize(4608, 3456) << QSize(576, 432) << 3 << false << false;

    // The scan limit: the first scans are read, the rest left unread.
    QTest::newRow("640 x 480, 1002 scans")
        << manyScans(640, 480, 1000) << QSize(640, 480) << QSize(640, 480) << MaxJpegScans << true << false;
    const QByteArray camera = cameraPicture(640, 480, true);
    const int cameraScans = int(camera.count(QByteArray("\xFF\xDA", 2)));
    QTest::newRow("camera progressive") << camera << QSize(640, 480) << QSize(640, 480) << cameraScans << false << true;
    QTest::newRow("camera progressive, last scan sent 1001 times")
        << fixtures::RepeatScan(camera, cameraScans - 1, 1000) << QSize(640, 480) << QSize(640, 480) << MaxJpegScans
        << true << true;
    QTest::newRow("640 x 480, as many scans as the limit") << manyScans(640, 480, MaxJpegScans - 2) << QSize(640, 480)
                                                           << QSize(640, 480) << MaxJpegScans << false << false;

    // The work budget: 4000 x 3000 at 4:2:0 has 281 500 blocks in its DC
    // scan and 187 500 in each luminance scan; the scans that fit the
    // budget are read, the next one is broken off.
    const long long dcBlocks = 500 * 375 + 2 * 250 * 188, lumaBlocks = 500 * 375;
    const int withinBudget = int(1 + (static_cast<long long>(MaxJpegBlockVisits) - dcBlocks) / lumaBlocks);
    QVERIFY(withinBudget < MaxJpegScans);
    QTest::newRow("4000 x 3000, 1002 scans, budget")
        << manyScans(4000, 3000, 1000) << QSize(4000, 3000) << QSize(500, 375) << withinBudget << true << false;
}

void TestDisplay::workIsBounded()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QSize, fullSize);
    QFETCH(QSize, shown);
    QFETCH(int, scans);
    QFETCH(bool, limited);
    QFETCH(bool, twoColours);

    const JpegDecodeResult r = DecodeJpegImage(jpeg);
    QVERIFY(r.isJpeg);
    QCOMPARE(r.fullSize, fullSize);
    QCOMPARE(r.scans, scans);
    QCOMPARE(r.limited, limited);
    if (!shown.isValid()) {
        QVERIFY(r.image.isNull());
        // Refused by a limit of its own, not by an error of libjpeg's.
        QVERIFY(r.refusal != JpegRefusal::None);
        QCOMPARE(r.errorCode, 0);
        return;
    }
    // A picture cut at a limit is no error: it shows as its scans so far
    // give it.
    QCOMPARE(r.errorCode, 0);
    QCOMPARE(r.image.size(), shown);
    const QPoint top(shown.width() / 2, 2), bottom(shown.width() / 2, shown.height() - 3);
    QVERIFY(Near(r.image.pixel(top), Qt::red));
    QVERIFY(Near(r.image.pixel(bottom), twoColours ? QColor(Qt::blue) : QColor(Qt::red)));
}

void TestDisplay::judgedAndShownFromOneDecode_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("verdict");  // decode::Verdict
    QTest::addColumn<QSize>("shown");  // invalid: no picture
    QTest::addColumn<int>("greyFrom"); // the first row left grey; -1: none

    using V = decode::Verdict;
    const QByteArray good = bigPicture();
    QTest::newRow("whole") << good << int(V::Picture) << QSize(160, 120) << -1;
    QTest::newRow("two pictures") << good + EncodeJpeg() << int(V::Trailing) << QSize(160, 120) << -1;
    // Cut in its coded data: the rows past the cut stay grey.
    const qsizetype sos = fixtures::FindMarker(good, 0xDA);
    QTest::newRow("cut") << good.left(sos + (good.size() - sos) / 3) << int(V::Cut) << QSize(160, 120) << 100;
    // A few hundred bytes that claim 100 megapixels: one row of blocks
    // decoded, the rest grey.
    QTest::newRow("header claims 10000 x 9999") << fixtures::HugeHeaderJpeg() << int(V::Cut) << QSize(1250, 1250) << 1;
    QTest::newRow("refused") << WithSize(good, 16385, 10) << int(V::Cut) << QSize() << -1;
    QTest::newRow("hex text") << QByteArray("FF D8 FF E0 \r\n") << int(V::HexText) << QSize() << -1;
}

// With the picture area's sink the one decode gives the verdict (the same
// as without it) and the picture (the same as DecodeJpegImage()'s), from memory
// and from a file alike.
void TestDisplay::judgedAndShownFromOneDecode()
{
    QFETCH(QByteArray, written);
    QFETCH(int, verdict);
    QFETCH(QSize, shown);
    QFETCH(int, greyFrom);

    const std::string_view bytes(written.constData(), std::size_t(written.size()));
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write("xx" + written), qint64(2 + written.size()));
    QVERIFY(file.flush());
    const decode::JpegInput inputs[] = {decode::JpegInput::Memory(bytes),
                                        decode::JpegInput::File(file.handle(), 2, std::uint64_t(written.size()))};
    const decode::BlockVerdict alone = decode::JudgeBlock(bytes, decode::TakenAs::Raw, bytes.substr(0, 320));
    QCOMPARE(int(alone.verdict), verdict);
    const JpegDecodeResult expected = DecodeJpegImage(written);
    for (const decode::JpegInput &input : inputs) {
        JpegDecodeResult picture;
        const decode::BlockVerdict v = JudgeAndDecode(input, decode::TakenAs::Raw, bytes.substr(0, 320), &picture);
        QCOMPARE(int(v.verdict), verdict);
        QCOMPARE(v.trailing, alone.trailing);
        QCOMPARE(v.pictures, alone.pictures);
        QCOMPARE(v.note, alone.note);
        if (shown.isValid())
            QCOMPARE(picture.image.size(), shown);
        else
            QVERIFY(picture.image.isNull());
        QCOMPARE(picture.image, expected.image);
        QCOMPARE(picture.refusal, expected.refusal);
        QCOMPARE(picture.errorCode, expected.errorCode);
        if (greyFrom >= 0) {
            for (int y = greyFrom; y < shown.height(); ++y)
                QCOMPARE(picture.image.pixel(shown.width() - 1, y), qRgb(128, 128, 128));
            QVERIFY(picture.image.pixel(0, 0) != qRgb(128, 128, 128));
        }
        // Without a picture asked for, the verdict all the same.
        QCOMPARE(int(JudgeAndDecode(input, decode::TakenAs::Raw, bytes.substr(0, 320), nullptr).verdict), verdict);
    }
}

void TestDisplay::loadFromFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QSize>("shown"); // the picture afterwards; invalid: empty

    const QSize before(8, 8);
    const QByteArray good = bigPicture();
    QTest::newRow("good") << "a.jpg" << good << true << QSize(160, 120);
    QTest::newRow("capital extension") << "a.JPG" << good << true << QSize(160, 120);
    QTest::newRow("jpeg extension") << "a.jpeg" << good << true << QSize(160, 120);
    QTest::newRow("truncated") << "a.jpg" << good.left(good.size() / 2) << true << QSize(160, 120);
    QTest::newRow("not a JPEG") << "a.jpg" << QByteArray("CAM_B hello") << false << before;
    QTest::newRow("no such file") << "missing.jpg" << QByteArray() << false << before;
    QTest::newRow("empty file") << "empty.jpg" << QByteArray("") << true << QSize();
    QTest::newRow("other extension") << "a.bmp" << good << false << before;
}

void TestDisplay::loadFromFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, loaded);
    QFETCH(QSize, shown);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TImage image;
    QImage old(8, 8, QImage::Format_RGB32);
    old.fill(Qt::green);
    image.SetPicture(old);

    QCOMPARE(image.LoadFromFile(path), loaded);
    if (shown.isValid())
        QCOMPARE(image.Picture().size(), shown);
    else
        QVERIFY(image.Picture().isNull());
    if (!loaded)
        QCOMPARE(image.Picture(), old);
    QCoreApplication::processEvents();
    QVERIFY(m_messages.isEmpty());
}

void TestDisplay::decodeErrorShownOncePerPicture()
{
    TImage image;
    const JpegDecodeResult expected = DecodeJpegImage(badTableSelector());
    QVERIFY(image.LoadJpeg(badTableSelector()));
    QCOMPARE(image.Picture().size(), QSize(64, 48));
    // Reported after the step that displayed it.
    QVERIFY(m_messages.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(m_messages, QStringList{QStringLiteral("JPEG-Fehler #%1.").arg(expected.errorCode)});
    QCoreApplication::processEvents();
    QCOMPARE(m_messages.size(), 1);

    // A good picture afterwards reports nothing; another broken one reports again.
    QVERIFY(image.LoadJpeg(EncodeJpeg()));
    QCoreApplication::processEvents();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(image.LoadJpeg(badTableSelector()));
    QCoreApplication::processEvents();
    QCOMPARE(m_messages.size(), 2);
}

void TestDisplay::stretchesToTheArea()
{
    TImage image;
    image.resize(320, 240);
    image.Stretch = true;
    QVERIFY(image.LoadJpeg(EncodeJpeg())); // 64 x 48, red over blue
    const QImage shot = image.grab().toImage();
    QCOMPARE(shot.size(), QSize(320, 240));
    QVERIFY(Near(shot.pixel(2, 2), Qt::red));
    QVERIFY(Near(shot.pixel(317, 100), Qt::red));
    QVERIFY(Near(shot.pixel(317, 237), Qt::blue));

    image.Stretch = false;
    const QImage unstretched = image.grab().toImage();
    QVERIFY(Near(unstretched.pixel(60, 44), Qt::blue));
    QVERIFY(!Near(unstretched.pixel(300, 200), Qt::blue));
}

void TestDisplay::boundedPictureShownWithoutBox()
{
    // A picture cut at the scan limit is shown, with no box, at every load;
    // a refused one blanks the area and is reported once per load.
    TImage image;
    const QByteArray limited = manyScans(640, 480, 1000);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(image.LoadJpeg(limited));
        QCoreApplication::processEvents();
    }
    QCOMPARE(image.Picture().size(), QSize(640, 480));
    QVERIFY(Near(image.Picture().pixel(320, 240), Qt::red));
    QVERIFY(m_messages.isEmpty());

    QVERIFY(image.LoadJpeg(manyScans(14000, 14000, 1000, true)));
    QVERIFY(image.Picture().isNull());
    QCoreApplication::processEvents();
    QCOMPARE(m_messages, QStringList{QStringLiteral("JPEG-Fehler: Das Bild hat 14000 × 14000 Bildpunkte und wird "
                                                    "nicht angezeigt (höchstens 100 Millionen).")});
}

void TestDisplay::refusalNamesTheLimit_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<QString>("message");
    QTest::newRow("side") << WithSize(EncodeJpeg(), 16385, 10)
                          << QStringLiteral(
                                 "JPEG-Fehler: Das Bild ist 16385 × 10 Bildpunkte groß und wird nicht "
                                 "angezeigt (höchstens 16384 je Seite).");
    QTest::newRow("memory") << manyScans(5000, 4000, 1)
                            << QStringLiteral(
                                   "JPEG-Fehler: Das mehrteilig (progressiv) übertragene Bild mit 5000 × "
                                   "4000 Bildpunkten bräuchte zum Dekodieren 60 MB Arbeitsspeicher und wird "
                                   "nicht angezeigt (höchstens 50 MB).");
}

void TestDisplay::refusalNamesTheLimit()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QString, message);
    TImage image;
    QVERIFY(image.LoadJpeg(jpeg));
    QVERIFY(image.Picture().isNull());
    QCoreApplication::processEvents();
    QCOMPARE(m_messages, QStringList{message});
}

void TestDisplay::arrivingBlockMemoryGoes_data()
{
    QTest::addColumn<bool>("endWhileDecoding");
    QTest::newRow("ended after its decode") << false;
    QTest::newRow("ended while decoded") << true;
}

void TestDisplay::arrivingBlockMemoryGoes()
{
    // A large block coming in is copied as it comes, for the picture shown
    // as far as it came; once it has ended, the copy's memory goes.
    QFETCH(bool, endWhileDecoding);
    ArrivingPicture arriving;
    arriving.SetEnabled(true);
    struct Off {
        ArrivingPicture &arriving;
        ~Off() { arriving.SetEnabled(false); }
    } off{arriving};
    std::string text = "CAM_B\r\n";
    for (int i = 0; i < (1 << 20); ++i)
        text += "41 ";
    arriving.Offer(text, true, 1, std::size_t(0));
    if (!endWhileDecoding) {
        arriving.WaitForDone();
        QCoreApplication::processEvents(); // the copy comes back from the decode
        QVERIFY(arriving.HeldBytes() >= text.size());
    }
    text += "CAM_E";
    arriving.Offer(text, true, 1, std::nullopt);
    arriving.WaitForDone();
    QCoreApplication::processEvents();
    QVERIFY2(arriving.HeldBytes() < 1024, qPrintable(QString::number(arriving.HeldBytes())));
}

QTEST_MAIN(TestDisplay)
#include "test_display.moc"
