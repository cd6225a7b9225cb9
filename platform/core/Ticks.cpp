/*
 * Serves the tick count and the pause through two function slots, each a function-local static: a
 * filled slot takes the call, an empty one lets it go to the system. Nothing locks the slots, so
 * replace them only while no other thread uses them.
 */
#include "Ticks.h"

#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <ctime>
#endif

namespace platform {

namespace {
TickSource &tickSource()
{
    static TickSource source;
    return source;
}
SleepHandler &sleepHandler()
{
    static SleepHandler handler;
    return handler;
}
} // namespace

std::uint32_t SystemTickCount()
{
#if defined(_WIN32)
    return std::uint32_t(::GetTickCount64());
#else
    // The boot clock goes on while the machine sleeps, as the tick count does.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
    // Cutting to 32 bits makes the count wrap: 4294967297 ms gives 1.
    return std::uint32_t(ms);
#endif
}

void SystemSleep(std::uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t GetTickCount()
{
    // Called in place, not copied, so a source must not replace itself while it runs.
    const TickSource &source = tickSource();
    return source ? source() : SystemTickCount();
}

void Sleep(std::uint32_t milliseconds)
{
    const SleepHandler &handler = sleepHandler();
    if (handler)
        handler(milliseconds);
    else
        SystemSleep(milliseconds);
}

TickSource SetTickSource(TickSource source)
{
    TickSource old = std::move(tickSource());
    tickSource() = std::move(source);
    return old;
}

SleepHandler SetSleepHandler(SleepHandler handler)
{
    SleepHandler old = std::move(sleepHandler());
    sleepHandler() = std::move(handler);
    return old;
}

} // namespace platform
