/*
 * Opens a path, accepts it only when the opened descriptor proves to be a regular file, and then
 * reads from it by offset. Open holds the new descriptor in a local owner, so a failed check
 * leaves the object closed; only after the facts are stored does the descriptor pass to m_fd.
 * ReadAt needs a successful Open before it.
 */
#include "RegularFile.h"

#include "Descriptor.h"

#include "platform/core/SystemReason.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace decode {

namespace {

constexpr const char *NotRegular = "keine gewöhnliche Datei";

} // namespace

bool RegularFile::Open(const std::string &path, Links links)
{
    // The previous file goes first, so it is closed even when this open fails; size, time and
    // identity keep their old values then.
    Close();
    m_error = 0;
    m_reason.clear();
#if defined(_WIN32)
    (void)links; // no symbolic links to speak of; nothing waits at an open
    detail::Descriptor fd(detail::OpenFile(path.c_str(), _O_RDONLY | _O_BINARY));
    struct _stat64 st {};
    const bool opened = bool(fd) && ::_fstat64(fd.get(), &st) == 0;
    const bool regular = opened && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    detail::Descriptor fd(
        detail::OpenFile(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0)));
    struct stat st {};
    const bool opened = bool(fd) && ::fstat(fd.get(), &st) == 0;
    const bool regular = opened && S_ISREG(st.st_mode);
#endif
    if (!opened) {
        // Saved before SystemReason runs, as later calls may change errno.
        m_error = errno;
        m_reason = platform::SystemReason(m_error);
        return false;
    }
    if (!regular) {
        m_reason = NotRegular;
        return false;
    }
#if !defined(_WIN32)
    // Reads of a regular file never wait; the flag goes all the same, for
    // whoever is given the descriptor.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // Rounds down to whole milliseconds: 12 s and 345678901 ns give 12345.
    m_modifiedMs = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
#else
    m_modifiedMs = std::int64_t(st.st_mtime) * 1000;
#endif
    m_size = std::uint64_t(st.st_size);
    m_device = std::uint64_t(st.st_dev);
    m_inode = std::uint64_t(st.st_ino);
    m_fd = fd.release();
    return true;
}

void RegularFile::Close()
{
    const detail::Descriptor closed(Release());
}

int RegularFile::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

long long RegularFile::ReadAt(char *into, std::size_t size, std::uint64_t offset) const
{
    std::size_t done = 0;
    while (done < size) {
#if defined(_WIN32)
        if (::_lseeki64(m_fd, static_cast<long long>(offset + done), SEEK_SET) < 0)
            return -1;
        // _read returns an int, so a round is capped at 1 GiB and the loop fetches the rest.
        const int n = ::_read(m_fd, into + done, unsigned(std::min<std::size_t>(size - done, 1u << 30)));
#else
        const ssize_t n = ::pread(m_fd, into + done, size - done, off_t(offset + done));
#endif
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes from earlier rounds are not reported when a later one fails.
        if (n < 0)
            return -1;
        // End of file: 8 bytes wanted at offset 6 of a 10-byte file return 4.
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return static_cast<long long>(done);
}

} // namespace decode
