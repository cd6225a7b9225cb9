#include "BlockingWait.h"
#include "Ticks.h"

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

struct Deferred {
    QPointer<QObject> context;
    std::function<void()> call;
};
QList<Deferred> &deferred()
{
    static QList<Deferred> list;
    return list;
}
} // namespace

bool InBlockingWait()
{
    return g_depth > 0;
}

void DeferUntilWaitEnds(QObject *context, std::function<void()> call)
{
    deferred().append({context, std::move(call)});
}

void BlockingWait(std::uint32_t milliseconds)
{
    ++g_depth;
    {
        // A nested loop that leaves user input queued: paint events, socket
        // notifiers (the serial port) and the window system's own traffic go
        // on; TTimer handlers are held back (see Controls.cpp).
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(milliseconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    --g_depth;
    if (g_depth > 0)
        return;
    // What was held back runs once the current handler has returned to the
    // event loop, as a timer that fell due during a pause fires afterwards.
    const QList<Deferred> calls = std::exchange(deferred(), {});
    for (const Deferred &d : calls)
        if (d.context)
            QMetaObject::invokeMethod(d.context.data(), d.call, Qt::QueuedConnection);
}

void InstallBlockingSleep()
{
    SetSleepHandler([](std::uint32_t ms) { BlockingWait(ms); });
}

} // namespace platform
