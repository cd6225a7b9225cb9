#pragma once
// The blocking pause of the command sequences, on the user-interface
// thread. While it lasts no timer handler and no user input runs (input
// waits until it is over), but the windows still repaint, the desktop
// still sees a living program, and the serial port's input is still taken
// into memory, so that nothing arriving meanwhile overflows the port.

#include <QObject>

#include <cstdint>
#include <functional>

namespace platform {

// Waits the given milliseconds as described above.
void BlockingWait(std::uint32_t milliseconds);

// The same wait, ended early once done() holds: done() is asked before the
// wait and each time the event loop has handled what came in (a socket's
// input, a paint) and is about to sleep again. Returns whether it held. A
// read of the serial port waits this way, so that the windows are painted
// while it lasts.
bool BlockingWaitUntil(std::uint32_t milliseconds, const std::function<bool()> &done);

// True while a blocking wait is under way; TTimer skips its handlers then.
bool InBlockingWait();

// Holds a call back until the outermost blocking wait has ended, then
// queues it to run once the current handler has returned. A call held back
// again while its context's held-back call runs comes a few milliseconds
// later, after the input that waited.
void DeferUntilWaitEnds(QObject *context, std::function<void()> call);

// Makes platform::Sleep() the blocking wait above (the application does
// this at start-up; tests keep their own fake pause).
void InstallBlockingSleep();

} // namespace platform
