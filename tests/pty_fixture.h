#pragma once
// A pseudo-terminal standing in for a serial line: the program opens the
// slave as "COMn" (through a BRAVELKO_PORTS folder holding a symlink COMn to
// the slave), the test talks to the master.

#include "tools/sim/TerminalLock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class PtyLine {
public:
    // With ownNodes the terminal's device node lives in a terminal file
    // system of its own (devpts, mounted in the fixture's folder), so that
    // RemoveNode() can take it away while the terminal goes on working.
    // Mounting needs the right to; IsOpen() is false without it.
    explicit PtyLine(int portNumber = 3, bool ownNodes = false)
    {
        if (ownNodes && !mountNodes())
            return;
        if (!openTerminal())
            return;
        m_oldPorts = qgetenv("BRAVELKO_PORTS");
        m_hadPorts = qEnvironmentVariableIsSet("BRAVELKO_PORTS");
        m_portsSet = true;
        qputenv("BRAVELKO_PORTS", m_dir.path().toLocal8Bit());
        MapPort(portNumber, m_slavePath);
    }

    ~PtyLine()
    {
        if (m_hadPorts)
            qputenv("BRAVELKO_PORTS", m_oldPorts);
        else if (m_portsSet)
            qunsetenv("BRAVELKO_PORTS");
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        RemoveNode();
    }

    bool IsOpen() const { return m_master >= 0 && m_dir.isValid(); }
    const QString &SlavePath() const { return m_slavePath; }
    QString Folder() const { return m_dir.path(); }
    int Master() const { return m_master; }
    int Slave() const { return m_slave; }

    // Points COMn at a device path (which need not exist).
    void MapPort(int portNumber, const QString &device)
    {
        const QString entry = QDir(m_dir.path()).filePath(QStringLiteral("COM%1").arg(portNumber));
        QFile::remove(entry);
        QFile::link(device, entry);
    }

    // The device goes away, as a pulled USB adapter does: both sides of
    // the terminal close, its device path disappears, and the port of the
    // program gets a hang-up.
    void Vanish()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        m_master = m_slave = -1;
    }

    // The other side of the terminal closes (the device's end of the
    // line); the fixture's own hold on the program's side stays.
    void CloseOtherSide()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // The device node disappears (a terminal of its own file system only):
    // the file system is detached, the open terminal goes on working.
    void RemoveNode()
    {
        if (!m_nodes.isEmpty())
            ::umount2(QFile::encodeName(m_nodes).constData(), MNT_DETACH);
        m_nodes.clear();
    }

    // The device is back on a new terminal (which the system may give the
    // path of the old one, when that is free), and COMn points at it.
    bool Return(int portNumber = 3)
    {
        Vanish();
        if (!openTerminal())
            return false;
        MapPort(portNumber, m_slavePath);
        return true;
    }

    // What the device sends.
    void Send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
        // Let the pseudo-terminal hand the bytes over to the slave side,
        // where the port reads them (bounded, in 1 ms steps).
        for (int i = 0; i < 1000; ++i) {
            int waiting = 0;
            ::ioctl(m_slave, FIONREAD, &waiting);
            if (waiting >= bytes.size())
                break;
            ::usleep(1000);
        }
    }

    // What the device received: up to count bytes, waiting at most
    // waitMs for each further byte.
    QByteArray Receive(qsizetype count, int waitMs = 1000)
    {
        QByteArray got;
        while (got.size() < count) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer,
                                     size_t(std::min<qsizetype>(count - got.size(), qsizetype(sizeof buffer))));
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

private:
    bool mountNodes()
    {
        const QString dir = QDir(m_dir.path()).filePath(QStringLiteral("pts"));
        if (!QDir().mkpath(dir))
            return false;
        if (::mount("devpts", QFile::encodeName(dir).constData(), "devpts", 0, "newinstance,ptmxmode=0666,mode=0620")
            != 0)
            return false;
        m_nodes = dir;
        return true;
    }

    // A terminal of the fixture's own devpts.
    bool openOwnTerminal()
    {
        m_master = ::open(QFile::encodeName(m_nodes + QStringLiteral("/ptmx")).constData(), O_RDWR | O_NOCTTY);
        int unlock = 0;
        int number = -1;
        if (m_master < 0 || ::ioctl(m_master, TIOCSPTLCK, &unlock) != 0 || ::ioctl(m_master, TIOCGPTN, &number) != 0)
            return false;
        m_slavePath = QStringLiteral("%1/%2").arg(m_nodes).arg(number);
        m_slave = ::open(QFile::encodeName(m_slavePath).constData(), O_RDWR | O_NOCTTY);
        return m_slave >= 0;
    }

    bool openTerminal()
    {
        if (!m_nodes.isEmpty()) {
            if (!openOwnTerminal()) {
                Vanish();
                return false;
            }
            makeRaw();
            return true;
        }
        char name[256] = {};
        // A terminal whose number still has a lock file is kept aside
        // (held open, so the next one gets another number) and given back.
        std::vector<int> aside;
        for (int i = 0; i < 20; ++i) {
            if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
                break;
            if (!sim::TerminalLockedByOthers(name))
                break;
            aside.insert(aside.end(), {m_master, m_slave});
            m_master = m_slave = -1;
        }
        for (int fd : aside)
            ::close(fd);
        if (m_master < 0)
            return false;
        m_slavePath = QString::fromLocal8Bit(name);
        makeRaw();
        return true;
    }

    void makeRaw()
    {
        termios tio{};
        ::tcgetattr(m_slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
        ::tcgetattr(m_master, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_master, TCSANOW, &tio);
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QString m_nodes; // the fixture's own devpts, while mounted
    QTemporaryDir m_dir;
    QByteArray m_oldPorts;
    bool m_hadPorts = false;
    bool m_portsSet = false;
};

// How many of this process's descriptors are open on the device.
inline int DescriptorsOn(const QString &device)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == device)
            ++count;
    return count;
}
