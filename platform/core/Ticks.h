#pragma once
// The system tick count and the blocking pause. Both can be replaced, so
// that tests run on a fake clock and never wait for real seconds.

#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds since the system started, unsigned 32-bit (wraps after
// about 49.7 days).
std::uint32_t GetTickCount();

// Blocks the calling thread for the given milliseconds.
void Sleep(std::uint32_t milliseconds);

using TickSource = std::function<std::uint32_t()>;
using SleepHandler = std::function<void(std::uint32_t)>;

// Replace the clock or the pause; an empty function restores the real one.
// Each returns the one it replaced.
TickSource SetTickSource(TickSource source);
SleepHandler SetSleepHandler(SleepHandler handler);

// The real clock and pause, for replacements that build on them.
std::uint32_t SystemTickCount();
void SystemSleep(std::uint32_t milliseconds);

} // namespace platform
