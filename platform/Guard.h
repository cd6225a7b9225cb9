#pragma once
// The application's default error handler. Every event handler runs inside
// Guard(): a platform error leaves the handler at that point and its
// message is shown in the error box; the program then goes on.
//
// A box never opens while a handler is running, nor inside a blocking
// pause: a message that falls due meanwhile waits until the outermost
// handler has returned. An open box stops nothing: its own event loop is a
// top-level one, and timers, with the pauses of their handlers, go on
// beneath it. At most one box per kind of failure is open; a new failure
// of that kind adds its message to it.

#include "core/Errors.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace platform {

// The kind of failure an error stands for: its own kind for a platform
// error (see ErrorKind in core/Errors.h), Other for anything else.
ErrorKind KindOf(const std::exception &error);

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
// title as caption. Opens at once when no handler is running, else as soon
// as the outermost one has returned. While a box of the message's kind (or
// one showing the same text) is open, the message is added to that box
// instead, on a line of its own below the others, unless the box shows it
// already. A box shows the first ten messages; a last line
// "… und N weitere" counts those that came after them (a message that
// repeats the latest of these is not counted again). Messages that wait for
// their box gather the same way.
void ShowError(const QString &message, ErrorKind kind = ErrorKind::Other);

// Shows the error box once the current handler has returned, for faults
// that must not abandon the step that met them.
void ShowErrorLater(const QString &message, ErrorKind kind = ErrorKind::Other);

// The texts of the boxes open now, the oldest first.
QStringList OpenErrorBoxes();

// The text the box shows for a message (the full-stop rule).
QString ErrorBoxText(const QString &message);

// The box's caption: the program's file name.
QString ApplicationTitle();

// Tests replace the box: the presenter receives the final text and caption
// instead of a modal box; the box counts as open until it returns. An empty
// function restores the real box. Returns the one it replaced.
using ErrorPresenter = std::function<void(const QString &text, const QString &caption)>;
ErrorPresenter SetErrorPresenter(ErrorPresenter presenter);

} // namespace platform
