#pragma once
// The program's windows on fake time (FakeTime.h), for the suites that
// drive them. CreateFormsOnFakeTime() creates them with the tick count
// read from `tick`, pauses that only advance it (or do what `pause` says),
// and error boxes collected into `messages` instead of shown.
// WindowFixture does so for one test function: Init(), called from init(),
// makes a temporary folder the current one and creates the windows afresh;
// Cleanup(), called from cleanup(), disconnects the link, releases the
// windows and leaves the folder, which goes with it. So no test sees what
// an earlier one left in a window. LiveTick() runs one tick of the live
// capture cycle and waits for what its picture's decode is to follow.

#include "FakeTime.h"
#include "LinkSteps.h"

#include "app/Forms.h"
#include "app/LiveJudge.h"
#include "app/Unit1.h"
#include "link/PortEntries.h"
#include "link/Unit2.h"
#include "platform/Guard.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <functional>
#include <memory>

inline void CreateFormsOnFakeTime(QStringList &messages, std::uint32_t &tick, faketime::Pause pause = {})
{
    QApplication::setQuitOnLastWindowClosed(false);
    // No serial devices of the machine in the messages: only the tests' own.
    SetDeviceList([] { return QList<SerialDevice>{}; });
    CreateForms();
    faketime::Use(tick, std::move(pause));
    platform::SetErrorPresenter([&messages](const QString &text, const QString &) { messages << text; });
}

// A live picture's decode that outlasted the window's wait (LiveJudge: it
// runs on while the window goes on) is done, and what follows its verdict
// has run, the boxes it met shown, as after a decode done within the wait;
// false when that took longer than a minute.
inline bool LiveDecodeDone()
{
    const auto *judge = Form1->findChild<LiveJudge *>();
    if (!judge || !judge->Busy())
        return true;
    if (!QTest::qWaitFor([judge] { return !judge->Busy(); }, 60000))
        return false;
    // Its boxes come once the event loop has them.
    QCoreApplication::sendPostedEvents();
    return true;
}

// One tick of the live capture cycle, `tick` moved on by its interval, as
// the timer runs its handler (an error ends the tick with its box); a
// decode that outlasts the window's wait runs on.
inline void LiveTickOnly(std::uint32_t &tick)
{
    tick += 20;
    platform::Guard([] { Form1->Timer1Timer(); });
}

// The same, then its picture's decode waited for.
inline void LiveTick(std::uint32_t &tick)
{
    LiveTickOnly(tick);
    QVERIFY(LiveDecodeDone());
}

class WindowFixture {
public:
    // The tick count starts at `firstTick`.
    explicit WindowFixture(std::uint32_t firstTick) : tick(firstTick) {}
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    // The boxes' texts, from Init() on.
    QStringList messages;
    // The tick count the windows read (moved on by each Init(), so that
    // every test has stamps of its own).
    std::uint32_t tick;

    // Each pause goes to `beforePause` (when given), moves the tick count
    // on by its length and is counted in `pauses`, from 0 for each test.
    // False when no temporary folder could be made.
    bool Init(faketime::Pause beforePause = {})
    {
        m_oldCwd = QDir::currentPath();
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid() || !QDir::setCurrent(m_dir->path()))
            return false;
        messages.clear();
        tick += 100000;
        CreateFormsOnFakeTime(messages, tick, pauses.Handler(tick, std::move(beforePause)));
        pauses.Reset();
        return true;
    }

    void Cleanup()
    {
        pauses.Reset();
        if (Form2)
            Form2->Button3->click();
        DestroyForms();
        QDir::setCurrent(m_oldCwd);
        m_dir.reset();
    }

    // The test's folder, current between Init() and Cleanup().
    QString Path() const { return m_dir->path(); }
    QString FilePath(const QString &name) const { return m_dir->filePath(name); }

    // One tick of the live capture cycle (see ::LiveTick(), ::LiveTickOnly()).
    void LiveTick() { ::LiveTick(tick); }
    void LiveTickOnly() { ::LiveTickOnly(tick); }

    // The pauses since Init(); a test sets pauses.onPause to act in them.
    faketime::CountedPauses pauses;

private:
    QString m_oldCwd;
    std::unique_ptr<QTemporaryDir> m_dir;
};
