#pragma once
// The program's windows on fake time (FakeTime.h), for the suites that
// drive them. CreateFormsOnFakeTime() creates them with the tick count
// read from `tick`, pauses that only advance it (or do what `pause` says),
// and error boxes collected into `messages` instead of shown.
// WindowFixture does so for one test function: Init(), called from init(),
// makes a temporary folder the current one and creates the windows afresh;
// Cleanup(), called from cleanup(), disconnects the link, releases the
// windows and leaves the folder, which goes with it. So no test sees what
// an earlier one left in a window.

#include "FakeTime.h"

#include "app/Forms.h"
#include "link/PortEntries.h"
#include "link/Unit2.h"
#include "platform/Guard.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>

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

class WindowFixture {
public:
    // The boxes' texts go to `messages`, the tick count is read from `tick`
    // (moved on by each Init(), so that every test has stamps of its own).
    WindowFixture(QStringList &messages, std::uint32_t &tick) : m_messages(messages), m_tick(tick) {}

    // Each pause goes to `beforePause` (when given), moves the tick count
    // on by its length and is counted in `pauses`, from 0 for each test.
    // False when no temporary folder could be made.
    bool Init(faketime::Pause beforePause = {})
    {
        m_oldCwd = QDir::currentPath();
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid() || !QDir::setCurrent(m_dir->path()))
            return false;
        m_messages.clear();
        m_tick += 100000;
        CreateFormsOnFakeTime(m_messages, m_tick, pauses.Handler(m_tick, std::move(beforePause)));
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

    // The pauses since Init(); a test sets pauses.onPause to act in them.
    faketime::CountedPauses pauses;

private:
    QStringList &m_messages;
    std::uint32_t &m_tick;
    QString m_oldCwd;
    std::unique_ptr<QTemporaryDir> m_dir;
};
