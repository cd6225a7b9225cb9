#include "BlockingWait.h"
#include "core/Ticks.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace platform {

namespace {
int g_depth = 0;
// How long after a wait a call runs that was held back again by its own
// held-back run: long enough for the event loop to take up the input that
// waited first.
constexpr int AgainDelayMs = 10;

struct Deferred {
    QPointer<QObject> context;
    std::function<void()> call;
    bool again = false; // asked for while its context's held-back call ran
};
QList<Deferred> &deferred()
{
    static QList<Deferred> list;
    return list;
}
// The contexts whose held-back calls are running now.
QList<QObject *> &running()
{
    static QList<QObject *> list;
    return list;
}
} // namespace

bool InBlockingWait()
{
    return g_depth > 0;
}

void DeferUntilWaitEnds(QObject *context, std::function<void()> call)
{
    deferred().append({context, std::move(call), running().contains(context)});
}

void BlockingWait(std::uint32_t milliseconds)
{
    BlockingWaitUntil(milliseconds, {});
}

bool BlockingWaitUntil(std::uint32_t milliseconds, const std::function<bool()> &done)
{
    if (done && done())
        return true;
    bool held = false;
    ++g_depth;
    {
        // A nested loop that leaves user input queued: paint events, socket
        // notifiers (the serial port) and the window system's own traffic go
        // on; TTimer handlers are held back (see Controls.cpp).
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(milliseconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        if (done) {
            QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                             [&loop, &done, &held] {
                                 if (!held && done()) {
                                     held = true;
                                     loop.quit();
                                 }
                             });
        }
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    --g_depth;
    if (g_depth > 0)
        return held;
    // Input that the window system queued meanwhile waits in the platform's
    // own queue, which an event loop that is not woken takes up only with
    // the window system's next event (xcb under glib).
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    // What was held back runs once the current handler has returned to the
    // event loop, as a timer that fell due during a pause fires afterwards.
    // A call held back again during its own held-back run (a poll whose read
    // waits, and whose timer fell due meanwhile) comes a little later:
    // queued at once, it would follow each wait back to back, ahead of the
    // window system's queue every time, and the input would wait for good.
    const QList<Deferred> calls = std::exchange(deferred(), {});
    for (const Deferred &d : calls) {
        if (!d.context)
            continue;
        QObject *const context = d.context.data();
        auto run = [context, call = d.call] {
            running().append(context);
            struct Done {
                QObject *context;
                ~Done() { running().removeOne(context); }
            } done{context};
            call();
        };
        if (d.again)
            QTimer::singleShot(std::chrono::milliseconds(AgainDelayMs), Qt::PreciseTimer, context, run);
        else
            QMetaObject::invokeMethod(context, run, Qt::QueuedConnection);
    }
    return held;
}

void InstallBlockingSleep()
{
    SetSleepHandler([](std::uint32_t ms) { BlockingWait(ms); });
}

} // namespace platform
