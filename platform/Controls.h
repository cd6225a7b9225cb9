#pragma once
// The control semantics the windows rely on:
// - a button's (or menu item's) click handler runs whenever the button is clicked, by the
//   user or from code (QAbstractButton::click()), visible or not;
// - a check box's click handler runs when, and only when, its state
//   changes, whether the user or the code changed it;
// - TTimer: Enabled and Interval; interval 0 never fires, enabling an
//   enabled timer does not restart it, changing the interval of a running
//   timer restarts it; it fires on the user-interface thread.
// Every handler runs inside Guard(); a timer's errors are shown after its
// event (GuardDeferred), so that the timer goes on beneath the box.

#include "Guard.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace platform {

// Keeps a button's click handler with the button, for Click().
void KeepClickHandler(QAbstractButton *button, std::function<void()> handler);

template <typename Fn>
void OnClick(QAbstractButton *button, QObject *context, Fn handler)
{
    KeepClickHandler(button, handler);
    QObject::connect(button, &QAbstractButton::clicked, context, [handler] { Guard(handler); });
}

// Clicks a button from inside another handler: runs its click handler at
// once, visible or not, and an error it raises leaves the calling handler
// too, as it would leave the button's own. (A user's click, or
// QAbstractButton::click(), runs the handler inside a guard of its own.)
void Click(QAbstractButton *button);

// A menu item chosen by the user or triggered from code.
template <typename Fn>
void OnClick(QAction *action, QObject *context, Fn handler)
{
    QObject::connect(action, &QAction::triggered, context, [handler] { Guard(handler); });
}

template <typename Fn>
void OnChange(QCheckBox *box, QObject *context, Fn handler)
{
    QObject::connect(box, &QCheckBox::toggled, context, [handler] { Guard(handler); });
}

// A widget's mouse click (labels, text panels), through an event filter.
void OnMouseClick(QWidget *widget, QObject *context, std::function<void()> handler);

// Keys of a whole window: each of `keys` runs `handler` (inside Guard)
// wherever the focus is in `window`.
void OnKeys(QWidget *window, const QList<QKeySequence> &keys, const std::function<void()> &handler);

// Orders the Tab chain of `container`'s own controls by their places, as
// the window is read: row by row from the top, left to right in a row. A
// control belongs to the row of the topmost one whose height its middle
// lies in. Controls hidden now keep their places and are passed over while
// hidden.
void TabOrderByPlace(QWidget *container);

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject *parent = nullptr, std::uint32_t interval = 1000, bool enabled = true);
    ~TTimer() override;

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    std::uint32_t Interval() const { return m_interval; }
    void SetInterval(std::uint32_t interval);

    // The handler, run inside Guard() at every period.
    void SetOnTimer(std::function<void()> handler) { m_onTimer = std::move(handler); }

    // Fake clock for tests: while on, timers do not run by themselves;
    // AdvanceFakeClock() moves every enabled timer on by the given time and
    // fires each one as often as its periods have elapsed, in order.
    static void SetFakeClock(bool on);
    static void AdvanceFakeClock(std::uint32_t milliseconds);
    // Fake clock during a blocking pause: moves every enabled timer on by
    // the given time without running a handler there; each one that fell
    // due meanwhile fires once afterwards, as on the real clock.
    static void PassFakeTime(std::uint32_t milliseconds);

signals:
    void fired();

private:
    void update();
    void fire(bool fromRealTimer);

    QTimer m_timer;
    bool m_enabled;
    std::uint32_t m_interval;
    std::uint64_t m_fakeElapsed = 0;
    bool m_heldBack = false;
    std::function<void()> m_onTimer;
};

} // namespace platform
