#include "Descriptor.h"

#include "platform/core/SystemReason.h"

#include <cerrno>

#include <sys/stat.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace decode {

int OpenRegularFile(const char *path, std::string &reason)
{
#if defined(_WIN32)
    detail::Descriptor fd(detail::OpenFile(path, _O_RDONLY | _O_BINARY));
#else
    detail::Descriptor fd(detail::OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
#endif
    if (!fd) {
        reason = platform::SystemReason(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) {
        reason = "keine gewöhnliche Datei";
        return -1;
    }
#if !defined(_WIN32)
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = platform::SystemReason(errno);
        return -1;
    }
#endif
    return fd.release();
}

} // namespace decode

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
    if (m_fd >= 0 && m_fd != fd) {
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
