#pragma once
// A file-size limit for this process, which stands in for a full disk on any
// machine: a write past it falls short (SIGXFSZ is ignored meanwhile), as a
// write to a disk without room does. The limit and the signal's handling in
// force before come back when the object goes.

#include <csignal>

#include <sys/resource.h>

class FileSizeLimit {
public:
    FileSizeLimit()
    {
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        m_known = ::getrlimit(RLIMIT_FSIZE, &m_room) == 0;
    }
    ~FileSizeLimit()
    {
        Lift();
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // No file grows past `bytes` from now on; true when that holds.
    bool Impose(rlim_t bytes)
    {
        rlimit tight = m_room;
        tight.rlim_cur = bytes;
        return m_known && ::setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    // The limit as it was before.
    bool Lift() { return m_known && ::setrlimit(RLIMIT_FSIZE, &m_room) == 0; }

private:
    rlimit m_room{};
    bool m_known = false;
    void (*m_oldSignal)(int) = SIG_DFL;
};
