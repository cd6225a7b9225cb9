/*
 * Opens descriptors and closes owned ones, so that a caller can still read errno from a failed
 * open after cleanup.
 */
#include "Descriptor.h"

#include <cerrno>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace decode::detail {

int OpenFile(const char *path, int flags, int mode)
{
    int fd;
    do {
#if defined(_WIN32)
        fd = ::_open(path, flags | _O_NOINHERIT, mode ? _S_IREAD | _S_IWRITE : 0);
#else
        fd = ::open(path, flags | O_CLOEXEC, mode);
#endif
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void Descriptor::reset(int fd)
{
    // Given the descriptor already held, nothing is closed; otherwise m_fd would keep a closed
    // number.
    if (m_fd >= 0 && m_fd != fd) {
        // A failing close would overwrite errno.
        const int reason = errno;
#if defined(_WIN32)
        ::_close(m_fd);
#else
        ::close(m_fd);
#endif
        errno = reason;
    }
    m_fd = fd;
}

} // namespace decode::detail
