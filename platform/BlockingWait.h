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

// True while a blocking wait is under way; TTimer skips its handlers then.
bool InBlockingWait();

// Holds a call back until the outermost blocking wait has ended, then
// queues it to run once the current handler has returned.
void DeferUntilWaitEnds(QObject *context, std::function<void()> call);

// Makes platform::Sleep() the blocking wait above (the application does
// this at start-up; tests keep their own fake pause).
void InstallBlockingSleep();

} // namespace platform
