#include "Controls.h"
#include "BlockingWait.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QList>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>

#include <algorithm>
#include <limits>

namespace platform {

namespace {

class ClickFilter : public QObject {
public:
    ClickFilter(QObject *parent, std::function<void()> handler) : QObject(parent), m_handler(std::move(handler)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            Guard(m_handler);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_handler;
};

// A button's click handler, kept as the button's child.
class ClickHandler : public QObject {
public:
    ClickHandler(QObject *button, std::function<void()> handler) : QObject(button), handler(std::move(handler)) {}
    std::function<void()> handler;
};

bool g_fakeClock = false;

QList<TTimer *> &allTimers()
{
    static QList<TTimer *> timers;
    return timers;
}

} // namespace

void OnKeys(QWidget *window, const QList<QKeySequence> &keys, const std::function<void()> &handler)
{
    for (const QKeySequence &key : keys) {
        auto *shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, [handler] { Guard(handler); });
    }
}

void TabOrderByPlace(QWidget *container)
{
    QList<QWidget *> controls;
    for (QWidget *child : container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->focusPolicy() & Qt::TabFocus)
            controls << child;
    std::stable_sort(controls.begin(), controls.end(),
                     [](const QWidget *a, const QWidget *b) { return a->geometry().top() < b->geometry().top(); });
    // Rows: each begins with its topmost control; a row's controls go left
    // to right.
    QList<QWidget *> order;
    for (qsizetype first = 0; first < controls.size();) {
        const QRect head = controls[first]->geometry();
        qsizetype end = first + 1;
        while (end < controls.size() && controls[end]->geometry().center().y() <= head.bottom())
            ++end;
        QList<QWidget *> row = controls.mid(first, end - first);
        std::stable_sort(row.begin(), row.end(), [](const QWidget *a, const QWidget *b) {
            return a->geometry().left() < b->geometry().left();
        });
        order << row;
        first = end;
    }
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void KeepClickHandler(QAbstractButton *button, std::function<void()> handler)
{
    new ClickHandler(button, std::move(handler));
}

void Click(QAbstractButton *button)
{
    // No handler of ours: the button's signal is all there is.
    const auto *kept = button->findChild<ClickHandler *>(QString(), Qt::FindDirectChildrenOnly);
    if (!kept) {
        button->click();
        return;
    }
    kept->handler();
}

void OnMouseClick(QWidget *widget, QObject *context, std::function<void()> handler)
{
    // A text control gets its mouse events on its viewport.
    QObject *target = widget;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
        target = area->viewport();
    auto *filter = new ClickFilter(context, std::move(handler));
    target->installEventFilter(filter);
}

TTimer::TTimer(QObject *parent, std::uint32_t interval, bool enabled)
    : QObject(parent), m_enabled(enabled), m_interval(interval)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { fire(true); });
    allTimers().append(this);
    update();
}

TTimer::~TTimer()
{
    allTimers().removeAll(this);
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    update();
}

void TTimer::SetInterval(std::uint32_t interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    update();
}

void TTimer::update()
{
    m_fakeElapsed = 0;
    m_timer.stop();
    if (!m_enabled || m_interval == 0 || g_fakeClock)
        return;
    const std::uint32_t limit = std::uint32_t(std::numeric_limits<int>::max());
    m_timer.start(int(std::min(m_interval, limit)));
}

void TTimer::fire(bool fromRealTimer)
{
    // No timer handler runs during a blocking pause; one that fell due
    // meanwhile fires once afterwards, as a timer message waits in the
    // queue until the pause is over.
    if (fromRealTimer && InBlockingWait()) {
        if (!m_heldBack) {
            m_heldBack = true;
            DeferUntilWaitEnds(this, [this] {
                m_heldBack = false;
                if (m_enabled && m_interval > 0)
                    fire(true);
            });
        }
        return;
    }
    emit fired();
    if (!m_onTimer)
        return;
    // On the fake clock no timer event is active, and tests see the error
    // at once.
    if (fromRealTimer)
        GuardDeferred(m_onTimer);
    else
        Guard(m_onTimer);
}

void TTimer::SetFakeClock(bool on)
{
    g_fakeClock = on;
    for (TTimer *t : allTimers())
        t->update();
}

void TTimer::AdvanceFakeClock(std::uint32_t milliseconds)
{
    // Step in small slices so that timers of different periods interleave
    // in the order real time would fire them.
    std::uint32_t left = milliseconds;
    while (left > 0) {
        std::uint64_t step = left;
        for (TTimer *t : allTimers())
            if (t->m_enabled && t->m_interval > 0)
                step = std::min<std::uint64_t>(step, t->m_interval - t->m_fakeElapsed);
        left -= std::uint32_t(step);
        // Copy: a handler may create, enable or disable timers.
        const QList<QPointer<TTimer>> timers(allTimers().begin(), allTimers().end());
        QList<QPointer<TTimer>> due;
        for (const QPointer<TTimer> &t : timers) {
            if (!t->m_enabled || t->m_interval == 0)
                continue;
            t->m_fakeElapsed += step;
            if (t->m_fakeElapsed >= t->m_interval) {
                t->m_fakeElapsed = 0;
                due.append(t);
            }
        }
        for (const QPointer<TTimer> &t : due)
            if (t && t->m_enabled)
                t->fire(false);
    }
}

void TTimer::PassFakeTime(std::uint32_t milliseconds)
{
    const QList<QPointer<TTimer>> timers(allTimers().begin(), allTimers().end());
    for (const QPointer<TTimer> &t : timers) {
        if (!t || !t->m_enabled || t->m_interval == 0)
            continue;
        const std::uint64_t elapsed = t->m_fakeElapsed + milliseconds;
        // The period keeps its phase; several periods that passed fire once.
        t->m_fakeElapsed = elapsed % t->m_interval;
        if (elapsed < t->m_interval || t->m_heldBack)
            continue;
        t->m_heldBack = true;
        TTimer *timer = t.data();
        QMetaObject::invokeMethod(
            timer,
            [timer] {
                timer->m_heldBack = false;
                if (timer->m_enabled && timer->m_interval > 0)
                    timer->fire(true);
            },
            Qt::QueuedConnection);
    }
}

} // namespace platform
