#pragma once
// Opening a file as a descriptor, the one way decode/ does it: never
// inherited by a program started later, and tried again when a signal
// interrupts the open; and a descriptor that is closed when it goes.
// Internal to decode/.

namespace decode::detail {

// The system's open() of `path` with `flags` (O_CLOEXEC added; on Windows
// _O_NOINHERIT) and, for a file it creates, `mode` (on Windows: read and
// write allowed when nonzero). Returns the descriptor, or -1 with errno
// the system's reason.
int OpenFile(const char *path, int flags, int mode = 0);

// Owns a descriptor (or none, -1) and closes it when it goes; errno is
// left as it was before the close.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor &&other) noexcept : m_fd(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the one held and takes `fd`.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

} // namespace decode::detail
