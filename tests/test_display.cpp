// The picture area and its JPEG decoder: good, broken and hostile data.
#include "JpegFixtures.h"

#include "app/JpegDecode.h"
#include "app/TImage.h"
#include "platform/Guard.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using fixtures::EncodeJpeg;
using fixtures::JpegOptions;
using fixtures::Near;

namespace {

// A picture big enough that its coded data outweighs the header.
QByteArray bigPicture()
{
    JpegOptions o;
    o.width = 160;
    o.height = 120;
    return EncodeJpeg(o);
}

// Replaces the width and height in the frame header.
QByteArray withSize(QByteArray jpeg, int width, int height)
{
    const qsizetype sof = fixtures::FindMarker(jpeg, 0xC0);
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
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

    void loadFromFile_data();
    void loadFromFile();
    void decodeErrorShownOncePerPicture();
    void stretchesToTheArea();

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
    QTest::newRow("progressive, odd size") << EncodeJpeg(progressive) << QSize(33, 17) << QColor(Qt::green)
                                           << QColor(Qt::yellow);
    JpegOptions scans;
    scans.scanPerComponent = true;
    QTest::newRow("one scan per component") << EncodeJpeg(scans) << QSize(64, 48) << QColor(Qt::red) << QColor(Qt::blue);
}

void TestDisplay::decodesPictures()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QSize, size);
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);

    const JpegDecodeResult r = DecodeJpeg(jpeg);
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
    const JpegDecodeResult r = DecodeJpeg(cut);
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
    QTest::newRow("larger than 16384") << withSize(EncodeJpeg(), 16385, 10) << QSize();
    QTest::newRow("65500 x 65500") << withSize(EncodeJpeg(), 65500, 65500) << QSize();
}

void TestDisplay::errorAfterHeaderIsReported()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QSize, size);
    const JpegDecodeResult r = DecodeJpeg(jpeg);
    QVERIFY(r.isJpeg);
    QVERIFY(r.errorCode > 0);
    if (size.isValid())
        QCOMPARE(r.image.size(), size);
    else
        QVERIFY(r.image.isNull());
}

void TestDisplay::brokenDataNeverCrashes_data()
{
    QTest::addColumn<QByteArray>("data");

    const QByteArray good = bigPicture();
    for (qsizetype n = 1; n < good.size(); n += n < 700 ? 7 : 61)
        QTest::addRow("cut at %lld", static_cast<long long>(n)) << good.left(n);

    JpegOptions progressive;
    progressive.progressive = true;
    progressive.width = 160;
    progressive.height = 120;
    const QByteArray prog = EncodeJpeg(progressive);
    for (qsizetype n = 100; n < prog.size(); n += 97)
        QTest::addRow("progressive cut at %lld", static_cast<long long>(n)) << prog.left(n);

    QRandomGenerator random(20110813);
    for (int i = 0; i < 40; ++i) {
        QByteArray noise("\xFF\xD8", 2);
        const int length = random.bounded(1, 4000);
        for (int k = 0; k < length; ++k)
            noise += char(random.bounded(256));
        QTest::addRow("random after SOI %d", i) << noise;
    }
    for (int i = 0; i < 40; ++i) {
        // Flip bytes of a good picture: headers and data get damaged.
        QByteArray damaged = good;
        for (int k = 0; k < 8; ++k)
            damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
        QTest::addRow("damaged %d", i) << damaged;
    }

    const qsizetype sos = fixtures::FindMarker(good, 0xDA);
    QTest::newRow("header only") << good.left(sos);
    QTest::newRow("header and EOI") << good.left(sos) + QByteArray("\xFF\xD9", 2);
    QTest::newRow("SOI only") << QByteArray("\xFF\xD8", 2);
    QTest::newRow("zero width") << withSize(good, 0, 120);
    QTest::newRow("huge, data cut") << withSize(good, 16384, 16384).left(good.size() / 2);
    QTest::newRow("65535 x 65535") << withSize(good, 65535, 65535);
    QTest::newRow("markers only") << QByteArray("\xFF\xD8\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xD9", 10);
}

void TestDisplay::brokenDataNeverCrashes()
{
    QFETCH(QByteArray, data);
    const JpegDecodeResult r = DecodeJpeg(data);
    if (!r.isJpeg) {
        QVERIFY(r.image.isNull());
        return;
    }
    QVERIFY(r.image.width() <= MaxDecodedSide);
    QVERIFY(r.image.height() <= MaxDecodedSide);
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
    const JpegDecodeResult expected = DecodeJpeg(badTableSelector());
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

QTEST_MAIN(TestDisplay)
#include "test_display.moc"
