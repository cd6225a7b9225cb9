#pragma once
// The program's windows for one test function, on fake time (FakeTime.h):
// Init(), called from init(), makes a temporary folder the current one and
// creates the windows afresh; Cleanup(), called from cleanup(), disconnects
// the link, releases the windows and leaves the folder, which goes with
// it. So no test sees what an earlier one left in a window.

#include "FakeTime.h"

#include "app/Forms.h"
#include "link/Unit2.h"

#include <QDir>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>

class WindowFixture {
public:
    // The boxes' texts go to `messages`, the tick count is read from `tick`
    // (moved on by each Init(), so that every test has stamps of its own).
    WindowFixture(QStringList &messages, std::uint32_t &tick) : m_messages(messages), m_tick(tick) {}

    // False when no temporary folder could be made.
    bool Init(std::function<void(std::uint32_t)> pause = {})
    {
        m_oldCwd = QDir::currentPath();
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid() || !QDir::setCurrent(m_dir->path()))
            return false;
        m_messages.clear();
        m_tick += 100000;
        CreateFormsOnFakeTime(m_messages, m_tick, std::move(pause));
        return true;
    }

    void Cleanup()
    {
        if (Form2)
            Form2->Button3->click();
        DestroyForms();
        QDir::setCurrent(m_oldCwd);
        m_dir.reset();
    }

    // The test's folder, current between Init() and Cleanup().
    QString Path() const { return m_dir->path(); }
    QString FilePath(const QString &name) const { return m_dir->filePath(name); }

private:
    QStringList &m_messages;
    std::uint32_t &m_tick;
    QString m_oldCwd;
    std::unique_ptr<QTemporaryDir> m_dir;
};
