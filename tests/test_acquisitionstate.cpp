// What the acquisition side answers, without a window: whether the picture
// asked for still comes, was missed or ended a series, on a slow line and
// across the wrap of the tick count; how long a step's wait has left; what
// ends a request.

#include "app/AcquisitionState.h"

#include <QtTest>

#include <cstdint>
#include <limits>

using Awaiting = AcquisitionState::Awaiting;
Q_DECLARE_METATYPE(AcquisitionState::Awaiting)

class TestAcquisitionState : public QObject {
    Q_OBJECT
private slots:
    void picture_data();
    void picture();
    void requestEnds();
    void waitSecondsLeft_data();
    void waitSecondsLeft();
};

namespace {

constexpr std::uint32_t NearWrap = std::numeric_limits<std::uint32_t>::max() - 20000;

AcquisitionState::Request download(bool series)
{
    return {QStringLiteral("DOWNLOAD Bild 6"), QStringLiteral("Bild 6"), series};
}

} // namespace

void TestAcquisitionState::picture_data()
{
    QTest::addColumn<std::uint32_t>("requestTick");
    QTest::addColumn<bool>("series");
    QTest::addColumn<QList<int>>("byteTimes"); // ms after the request when a byte comes
    QTest::addColumn<int>("at");               // ms after the request when it is asked
    QTest::addColumn<Awaiting>("state");
    QTest::addColumn<int>("bytes");

    const std::uint32_t t = 10000;
    QTest::newRow("nothing yet") << t << false << QList<int>{} << 29999 << Awaiting::NoData << 0;
    QTest::newRow("nothing came") << t << false << QList<int>{} << 30000 << Awaiting::Missed << 0;
    QTest::newRow("nothing came, series") << t << true << QList<int>{} << 30000 << Awaiting::SeriesEnded << 0;
    QTest::newRow("long after") << t << true << QList<int>{} << 600000 << Awaiting::SeriesEnded << 0;
    // A slow line that still sends is given its time after its last byte.
    QTest::newRow("slow line") << t << true << QList<int>{10000, 25000} << 54999 << Awaiting::Data << 2;
    QTest::newRow("slow line gone quiet")
        << t << true << QList<int>{10000, 25000} << 55000 << Awaiting::SeriesEnded << 2;
    QTest::newRow("byte after the time-out") << t << false << QList<int>{40000} << 41000 << Awaiting::Data << 1;
    // The tick count wraps after 49.7 days; the times are differences.
    QTest::newRow("wrap, nothing yet") << NearWrap << false << QList<int>{} << 29999 << Awaiting::NoData << 0;
    QTest::newRow("wrap, nothing came") << NearWrap << false << QList<int>{} << 30000 << Awaiting::Missed << 0;
    QTest::newRow("wrap, slow line") << NearWrap << false << QList<int>{25000} << 54999 << Awaiting::Data << 1;
    QTest::newRow("wrap, gone quiet") << NearWrap << false << QList<int>{25000} << 55000 << Awaiting::Missed << 1;
}

void TestAcquisitionState::picture()
{
    QFETCH(std::uint32_t, requestTick);
    QFETCH(bool, series);
    QFETCH(QList<int>, byteTimes);
    QFETCH(int, at);
    QFETCH(Awaiting, state);
    QFETCH(int, bytes);

    // The link had received bytes before the request, the last of them a
    // while before it: they count for nothing.
    const quint64 before = 5000;
    AcquisitionState s;
    s.PictureRequested(download(series), requestTick, before);
    quint64 received = before;
    std::uint32_t lastByte = requestTick - 3000;
    for (int byteAt : byteTimes) {
        if (byteAt > at)
            break;
        ++received;
        lastByte = requestTick + std::uint32_t(byteAt);
    }
    const AcquisitionState::PictureWait wait = s.Picture(requestTick + std::uint32_t(at), received, lastByte);
    QCOMPARE(wait.state, state);
    QCOMPARE(wait.bytes, quint64(bytes));
    QCOMPARE(wait.request.name, QStringLiteral("DOWNLOAD Bild 6"));
    QCOMPARE(wait.request.picture, QStringLiteral("Bild 6"));
}

void TestAcquisitionState::requestEnds()
{
    AcquisitionState s;
    QCOMPARE(s.Picture(1000, 0, 0).state, Awaiting::Nothing);
    QCOMPARE(s.BytesSinceLastPicture(700), quint64(700));

    // The request is the sequence's last word: its step is over with it.
    s.SequenceBegun();
    s.StepNoted(QStringLiteral("sende BILD (5/5)"), 1000);
    s.PictureRequested(download(true), 1000, 700);
    QVERIFY(s.Step().isEmpty());
    QCOMPARE(s.Picture(2000, 710, 1900).state, Awaiting::Data);

    // The picture came: nothing is awaited, and the bytes since it count
    // from the link's count then.
    s.PictureCame(900);
    QCOMPARE(s.Picture(100000, 900, 2000).state, Awaiting::Nothing);
    QCOMPARE(s.BytesSinceLastPicture(950), quint64(50));

    // A new sequence ends the wait for the picture asked for before, even a
    // missed one.
    s.PictureRequested({QStringLiteral("BILD"), {}, false}, 3000, 950);
    QCOMPARE(s.Picture(40000, 950, 2000).state, Awaiting::Missed);
    s.SequenceBegun();
    QCOMPARE(s.Picture(40000, 950, 2000).state, Awaiting::Nothing);
    QCOMPARE(s.BytesSinceLastPicture(950), quint64(50));
}

void TestAcquisitionState::waitSecondsLeft_data()
{
    QTest::addColumn<std::uint32_t>("from");
    QTest::addColumn<std::uint32_t>("waitMs");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("left"); // -1: the step is no wait

    QTest::newRow("no wait") << 10000u << 0u << 0 << -1;
    QTest::newRow("begun") << 10000u << 30000u << 0 << 30;
    QTest::newRow("rounded up") << 10000u << 30000u << 12999 << 18;
    QTest::newRow("whole second") << 10000u << 30000u << 12000 << 18;
    QTest::newRow("last ms") << 10000u << 30000u << 29999 << 1;
    QTest::newRow("over") << 10000u << 30000u << 30000 << 0;
    QTest::newRow("long over") << 10000u << 30000u << 600000 << 0;
    QTest::newRow("wrap, under way") << NearWrap << 30000u << 25000 << 5;
    QTest::newRow("wrap, over") << NearWrap << 30000u << 31000 << 0;
}

void TestAcquisitionState::waitSecondsLeft()
{
    QFETCH(std::uint32_t, from);
    QFETCH(std::uint32_t, waitMs);
    QFETCH(int, elapsed);
    QFETCH(int, left);

    AcquisitionState s;
    s.StepNoted(QStringLiteral("warte auf Modem"), from, waitMs);
    QCOMPARE(s.Step(), QStringLiteral("warte auf Modem"));
    const std::optional<std::uint32_t> got = s.WaitSecondsLeft(from + std::uint32_t(elapsed));
    QCOMPARE(got.has_value(), left >= 0);
    if (got)
        QCOMPARE(*got, std::uint32_t(left));

    // The sequence ends: no step, no wait.
    s.SequenceEnded();
    QVERIFY(s.Step().isEmpty());
    QVERIFY(!s.WaitSecondsLeft(from + std::uint32_t(elapsed)));
}

QTEST_GUILESS_MAIN(TestAcquisitionState)
#include "test_acquisitionstate.moc"
