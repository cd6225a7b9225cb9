// The link window while connected to a quiet line, where every poll's read
// waits its full 380 ms: how long the window goes unpainted, and how long a
// click waits for its handler.
//   bench-paint-gap [seconds]     (default 10)
// First a pause of a second, as the dial sequence makes while connected.
// Then the window asks for a repaint of its list of sent lines every 5 ms
// (as exposes or a scrolling list would); the longest gap between two
// paints is the longest time the window could not be painted. A second thread
// clicks a button of the window every 53 ms the way the window system
// queues input; the delay runs from the queued release to the handler.
// Run offscreen or on an X server:
//   QT_QPA_PLATFORM=offscreen build/bin/bench-paint-gap 10

#include "bench/WindowSupport.h"

#include "link/Unit2.h"
#include "platform/BlockingWait.h"
#include "platform/Guard.h"
#include "portdialog/Unit3.h"
#include "tests/pty_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointingDevice>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::Median;
using bench::Slowest;

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    platform::SetErrorPresenter(
        [](const QString &text, const QString &) { std::fprintf(stderr, "Meldung: %s\n", qPrintable(text)); });
    Form3 = new TForm3;
    Form2 = new TForm2;
    Form2->PortSettingsSource = [] { return Form3->Settings(); };
    PtyLine pty(3);
    if (!pty.IsOpen())
        return 1;

    auto *probe = new QPushButton(QStringLiteral("Probe"), Form2);
    probe->setGeometry(200, 560, 60, 24);
    Form2->show();
    for (int i = 0; i < 200 && !(Form2->windowHandle() && Form2->windowHandle()->isExposed()); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!Form2->windowHandle() || !Form2->windowHandle()->isExposed())
        return 1;

    // The moments the list of sent lines is painted.
    bench::PaintWatch watch(Form2->Memo3->viewport());
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, Form2, [] { Form2->Memo3->viewport()->update(); });

    // Clicks: the queued release time of each, and the handler's time.
    std::mutex lock;
    std::vector<Clock::time_point> queued;
    std::vector<double> delays;
    QObject::connect(probe, &QPushButton::clicked, probe, [&] {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(lock);
        if (delays.size() < queued.size())
            delays.push_back(bench::Milliseconds(now - queued[delays.size()]));
    });

    Form2->Button1->click();
    if (!Form2->CheckBox1->isChecked())
        return 1;
    // As "Datenverbindung aufbauen" does: a pause of a second while
    // connected, which holds the poll back; it then runs from the pause's
    // held-back call rather than from its timer.
    QTimer::singleShot(0, Form2, [] { platform::BlockingWait(1000); });
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    repaint.start(5);

    std::atomic<bool> stop{false};
    QPointingDevice::primaryPointingDevice(); // made here, not in the clicking thread
    QWindow *window = Form2->windowHandle();
    const QPoint at = probe->geometry().center();
    std::thread user([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(53));
            if (stop)
                break;
            QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                window, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
            {
                std::lock_guard<std::mutex> guard(lock);
                queued.push_back(Clock::now());
            }
            QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                window, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
        }
    });

    const quint64 waits0 = ReadWaitCount();
    QTimer::singleShot(seconds * 1000, &app, [&] {
        stop = true;
        QCoreApplication::quit();
    });
    const Clock::time_point start = Clock::now();
    app.exec();
    user.join();
    const double ran = bench::MillisecondsSince(start);
    repaint.stop();
    Form2->Button3->click();

    std::vector<double> gaps;
    for (std::size_t i = 1; i < watch.paints.size(); ++i)
        if (watch.paints[i - 1] >= start)
            gaps.push_back(bench::Milliseconds(watch.paints[i] - watch.paints[i - 1]));
    std::lock_guard<std::mutex> guard(lock);
    std::printf(
        "quiet line %.1f s, %llu reads waited; paints %zu: longest gap %.1f ms, median %.1f ms; "
        "clicks %zu of %zu: longest delay %.1f ms, median %.1f ms\n",
        ran / 1000, static_cast<unsigned long long>(ReadWaitCount() - waits0), gaps.size() + 1, Slowest(gaps),
        Median(gaps), delays.size(), queued.size(), Slowest(delays), Median(delays));
    return 0;
}
