#pragma once
// The application's default error handler. Every event handler runs inside
// Guard(): a platform error leaves the handler at that point and its
// message is shown in the error box; the program then goes on.

#include <QString>
#include <functional>

namespace platform {

// Runs the handler; a platform error (or any std::exception) ends it and
// is shown with ShowError().
void Guard(const std::function<void()> &handler);

// The same for a handler run from a timer: the box is shown once the timer
// event has been handled. A timer can't fire while its own event is being
// handled, so a box opened from inside it would stop it; opened afterwards,
// the timer goes on beneath the box.
void GuardDeferred(const std::function<void()> &handler);

// The error box: the message with an error icon and an OK button, a full
// stop added when its last character sorts after ".", the application's
// title as caption. While a box for a message is open, the same message
// raises no second box. The box runs its own event loop, so timers go on
// beneath it.
void ShowError(const QString &message);

// Shows the error box once the current handler has returned, for faults
// that must not abandon the step that met them.
void ShowErrorLater(const QString &message);

// The text the box shows for a message (the full-stop rule).
QString ErrorBoxText(const QString &message);

// The box's caption: the program's file name.
QString ApplicationTitle();

// Tests replace the box: the presenter receives the final text and caption
// instead of a modal box. An empty function restores the real box. Returns
// the one it replaced.
using ErrorPresenter = std::function<void(const QString &text, const QString &caption)>;
ErrorPresenter SetErrorPresenter(ErrorPresenter presenter);

} // namespace platform
