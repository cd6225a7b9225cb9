// The blocking pause: no timer handler and no user input while it lasts,
// held-back timers fire once afterwards; other timers, painting and the
// serial port's input go on. Real time, in waits of a fifth of a second.

#include "platform/BlockingWait.h"
#include "platform/Controls.h"
#include "pty_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

namespace {

// The other times are set against this one: a 30 ms timer falls due six times within it, and
// single shots at a half or a quarter of it land inside the pause.
constexpr std::uint32_t WaitMs = 200;

class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

} // namespace

class TestBlockingWait : public QObject {
    Q_OBJECT
private slots:
    void heldBackTimerFiresOnceAfterwards_data();
    void heldBackTimerFiresOnceAfterwards();
    void userInputWaitsUntilAfterwards();
    void otherTimersAndPaintingGoOn();
    void serialInputTakenMeanwhile();
};

void TestBlockingWait::heldBackTimerFiresOnceAfterwards_data()
{
    QTest::addColumn<uint>("interval");
    QTest::addColumn<int>("afterwards");
    // 200 ms hold six periods of 30 ms, yet one run is expected: missed ticks are merged, not made
    // up for. In the 60000 row the pause must not cause a run that was never due.
    QTest::newRow("falls due several times") << 30u << 1;
    QTest::newRow("not due") << 60000u << 0;
}

void TestBlockingWait::heldBackTimerFiresOnceAfterwards()
{
    QFETCH(uint, interval);
    QFETCH(int, afterwards);
    platform::TTimer timer(nullptr, interval, true);
    int runs = 0;
    int runsDuringWait = 0;
    timer.SetOnTimer([&] {
        ++runs;
        if (platform::InBlockingWait())
            ++runsDuringWait;
    });

    platform::BlockingWait(WaitMs);
    QCOMPARE(runs, 0);
    // What was held back is queued for the event loop, not run on the way
    // out of the pause.
    QCoreApplication::sendPostedEvents();
    // sendPostedEvents() delivers what is already posted and does not wait for timers, so the
    // count can be compared exactly.
    QCOMPARE(runs, afterwards);
    QCOMPARE(runsDuringWait, 0);
    if (afterwards > 0)
        QTRY_VERIFY(runs > afterwards); // and then it goes on as before
}

void TestBlockingWait::userInputWaitsUntilAfterwards()
{
    QWidget window;
    auto *edit = new QLineEdit(&window);
    auto *button = new QPushButton(QStringLiteral("BILD"), &window);
    edit->setGeometry(0, 0, 100, 20);
    button->setGeometry(0, 30, 100, 25);
    window.resize(120, 70);
    window.show();
    window.activateWindow();
    // Key events go to the focus widget of the active window, so without activation the letter
    // might never reach the edit.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    int clicks = 0;
    connect(button, &QPushButton::clicked, this, [&clicks] { ++clicks; });

    // Queued the way the window system delivers input.
    QWindow *handle = window.windowHandle();
    // The button is a direct child, so its geometry is already in window coordinates: the centre
    // is (49, 42).
    const QPoint at = button->geometry().center();
    // Asynchronous delivery only queues the event. Synchronous delivery would handle it here,
    // before the pause begins.
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        handle, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        handle, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        handle, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        handle, at, handle->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);

    QString textDuring;
    // Starts at -1 so that the comparison with 0 also fails if the single shot never ran during
    // the pause; the empty text alone could not show that.
    int clicksDuring = -1;
    QTimer::singleShot(WaitMs / 2, this, [&] {
        textDuring = edit->text();
        clicksDuring = clicks;
    });
    platform::BlockingWait(WaitMs);
    QCOMPARE(clicksDuring, 0);
    QCOMPARE(textDuring, QString());
    // No event loop has run since the pause, so the input must still be queued here.
    QCOMPARE(clicks, 0);
    QCOMPARE(edit->text(), QString());

    // The key was queued before the mouse, so once the click has counted the letter is in the edit
    // and needs no wait of its own.
    QTRY_COMPARE(clicks, 1);
    QCOMPARE(edit->text(), QStringLiteral("a"));
}

void TestBlockingWait::otherTimersAndPaintingGoOn()
{
    PaintCounter window;
    window.resize(50, 50);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Handles what showing the window left pending, so that such paints are not counted as the
    // pause's own.
    QCoreApplication::processEvents();

    int ticks = 0;
    QTimer other;
    connect(&other, &QTimer::timeout, this, [&ticks] { ++ticks; });
    other.start(20);
    const int paintsBefore = window.paints;
    // update() only schedules a paint; the count rises only if the pause handles it in the 100 ms
    // that remain.
    QTimer::singleShot(WaitMs / 2, &window, [&window] { window.update(); });

    platform::BlockingWait(WaitMs);
    // About ten ticks fit into the pause; asking for three leaves room for a busy machine.
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    QVERIFY(window.paints > paintsBefore);
}

void TestBlockingWait::serialInputTakenMeanwhile()
{
    PtyLine pty;
    QVERIFY(pty.IsOpen());
    QSerialPort port;
    port.setPortName(pty.SlavePath());
    QVERIFY(port.open(QIODevice::ReadWrite));

    int polls = 0;
    platform::TTimer poll(nullptr, 20, true);
    poll.SetOnTimer([&polls] { ++polls; });

    QByteArray sent;
    // Each byte value occurs, then 0 to 43 again, so a zero or control character altered on the
    // way would show.
    for (int i = 0; i < 300; ++i)
        sent += char(i % 256);
    QTimer::singleShot(WaitMs / 4, &port, [&] {
        QCOMPARE(::write(pty.Master(), sent.constData(), size_t(sent.size())), ssize_t(sent.size()));
    });

    platform::BlockingWait(WaitMs);
    QCOMPARE(polls, 0);
    // Read before any event loop runs again, so the bytes must have reached the port's buffer
    // during the pause.
    QCOMPARE(port.bytesAvailable(), qint64(sent.size()));
    QCOMPARE(port.readAll(), sent);
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    TestBlockingWait test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_blockingwait.moc"
