#pragma once
// The program's windows on fake time, for the suites that drive them: the
// timers on the fake timer clock, the tick count read from `tick`, pauses
// that only advance it (or do what `pause` says), and error boxes collected
// into `messages` instead of shown.

#include "app/Forms.h"
#include "link/PortEntries.h"
#include "platform/Controls.h"
#include "platform/Guard.h"
#include "platform/core/Ticks.h"

#include <QApplication>
#include <QStringList>

#include <cstdint>
#include <functional>

inline void CreateFormsOnFakeTime(QStringList &messages, std::uint32_t &tick,
                                  std::function<void(std::uint32_t)> pause = {})
{
    QApplication::setQuitOnLastWindowClosed(false);
    // No serial devices of the machine in the messages: only the tests' own.
    SetDeviceList([] { return QList<SerialDevice>{}; });
    CreateForms();
    platform::TTimer::SetFakeClock(true);
    platform::SetErrorPresenter([&messages](const QString &text, const QString &) { messages << text; });
    platform::SetTickSource([&tick] { return tick; });
    if (!pause)
        pause = [&tick](std::uint32_t ms) { tick += ms; };
    platform::SetSleepHandler(std::move(pause));
}
