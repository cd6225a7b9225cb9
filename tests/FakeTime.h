#pragma once
// The one fake clock of the suites and the long runs. On fake time the
// platform's timers run on the fake timer clock (moved on only by
// TTimer::AdvanceFakeClock), its tick count is read from a number the
// caller owns, and its pauses go to a handler, by default one that only
// moves that number on. Besides: pauses that a test follows by their
// index, tick counts from a list for stamps of a test's choosing, and the
// real time back for a while.

#include "platform/Controls.h"
#include "platform/core/Ticks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace faketime {

using Pause = std::function<void(std::uint32_t ms)>;

// The platform on fake time: the timers on the fake timer clock, the tick
// count read from `tick`, each pause handed to `pause` (by default one that
// moves `tick` on by the pause's length).
inline void Use(std::uint32_t &tick, Pause pause = {})
{
    platform::TTimer::SetFakeClock(true);
    platform::SetTickSource([&tick] { return tick; });
    if (!pause)
        pause = [&tick](std::uint32_t ms) { tick += ms; };
    platform::SetSleepHandler(std::move(pause));
}

// The tick count read from `tick`, each reading moving it on by one, so
// that no two stamps are alike.
inline void TickOnEachReading(std::uint32_t &tick)
{
    platform::SetTickSource([&tick] { return tick++; });
}

// Pauses a test follows: each one goes to `before` (when given) with its
// length, moves `tick` on by it, then tells `onPause` (when set) its index,
// counted from 0 since the last Reset().
class CountedPauses {
public:
    std::function<void(int index)> onPause;

    Pause Handler(std::uint32_t &tick, Pause before = {})
    {
        return [this, &tick, before = std::move(before)](std::uint32_t ms) {
            if (before)
                before(ms);
            tick += ms;
            if (onPause)
                onPause(m_count);
            ++m_count;
        };
    }
    void Reset()
    {
        onPause = {};
        m_count = 0;
    }

private:
    int m_count = 0;
};

// The tick count from a list for as long as this lives: each reading takes
// the next value, the last one again and again; then the tick count it
// replaced.
class ListedTicks {
public:
    explicit ListedTicks(std::vector<std::uint32_t> ticks) : m_ticks(std::move(ticks))
    {
        m_replaced = platform::SetTickSource([this] {
            const std::uint32_t t = m_ticks[std::min(m_calls, m_ticks.size() - 1)];
            ++m_calls;
            return t;
        });
    }
    ~ListedTicks() { platform::SetTickSource(std::move(m_replaced)); }
    ListedTicks(const ListedTicks &) = delete;
    ListedTicks &operator=(const ListedTicks &) = delete;

    // How often the tick count was read.
    std::size_t calls() const { return m_calls; }

private:
    std::vector<std::uint32_t> m_ticks;
    std::size_t m_calls = 0;
    platform::TickSource m_replaced;
};

// The real timers and tick count for as long as this lives, each pause
// handed to `pause`; then the fake time as it was.
class RealTime {
public:
    explicit RealTime(Pause pause)
        : m_ticks(platform::SetTickSource({})), m_sleep(platform::SetSleepHandler(std::move(pause)))
    {
        platform::TTimer::SetFakeClock(false);
    }
    ~RealTime()
    {
        platform::TTimer::SetFakeClock(true);
        platform::SetTickSource(std::move(m_ticks));
        platform::SetSleepHandler(std::move(m_sleep));
    }
    RealTime(const RealTime &) = delete;
    RealTime &operator=(const RealTime &) = delete;

private:
    platform::TickSource m_ticks;
    platform::SleepHandler m_sleep;
};

} // namespace faketime
