#include "PendingFile.h"

#include "decode/Descriptor.h"
#include "decode/WriteAll.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <share.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace decode {

namespace {

constexpr std::string_view TempPrefix = ".bravelko-";
constexpr std::string_view TempSuffix = ".tmp";

std::atomic<bool> g_namedOnly{false};
std::atomic<unsigned> g_counter{0};

std::string folderPath(const std::string &directory)
{
    if (directory.empty())
        return ".";
    return directory;
}

std::string joined(const std::string &directory, const std::string &name)
{
    std::string path = folderPath(directory);
    if (path.back() != '/')
        path += '/';
    return path + name;
}

int processId()
{
#if defined(_WIN32)
    return ::_getpid();
#else
    return int(::getpid());
#endif
}

void closeKeepingErrno(int fd)
{
    const int reason = errno;
#if defined(_WIN32)
    ::_close(fd);
#else
    ::close(fd);
#endif
    errno = reason;
}

#if !defined(_WIN32)
// Whether nameless files can be given a name here at all: linkat() goes
// through /proc/self/fd.
bool procAvailable()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Kernels that let a process link a file it holds by its descriptor alone
// spare the walk through /proc; others refuse that without a privilege
// (ENOENT), and are asked through /proc from then on.
std::atomic<bool> g_emptyPathRefused{false};

bool linkNameless(int fd, const std::string &fileName)
{
#if defined(AT_EMPTY_PATH)
    if (!g_emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, fileName.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
    }
#endif
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, fileName.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false;
#if defined(AT_EMPTY_PATH)
    // ENOENT above was the refusal, not a missing folder: this link worked.
    g_emptyPathRefused.store(true, std::memory_order_relaxed);
#endif
    return true;
}

// O_TMPFILE refused because the file system (or kernel) has none.
bool noNamelessFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}
#endif

} // namespace

bool IsTemporaryPictureName(std::string_view name)
{
    return name.size() > TempPrefix.size() + TempSuffix.size() && name.substr(0, TempPrefix.size()) == TempPrefix
           && name.substr(name.size() - TempSuffix.size()) == TempSuffix;
}

bool PendingFile::Create(const std::string &directory)
{
    Abandon();
    m_size = 0;
#if !defined(_WIN32)
    if (!g_namedOnly && procAvailable()) {
        const int fd = detail::OpenFile(folderPath(directory).c_str(), O_TMPFILE | O_RDWR, 0666);
        if (fd >= 0) {
            m_fd = fd;
            return true;
        }
        if (!noNamelessFiles(errno))
            return false;
    }
    // A temporary name, locked while the file is written. A leftover
    // cleaner that took the lock between the create and the lock has
    // unlinked the name: then another one is made.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = joined(directory, std::string(TempPrefix) + std::to_string(processId()) + "-"
                                                       + std::to_string(g_counter++) + std::string(TempSuffix));
        const int fd = detail::OpenFile(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        struct stat st {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0) {
            const int reason = errno;
            ::unlink(name.c_str());
            ::close(fd);
            errno = reason;
            return false;
        }
        if (st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_tempName = name;
        return true;
    }
    errno = EEXIST;
    return false;
#else
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = joined(directory, std::string(TempPrefix) + std::to_string(processId()) + "-"
                                                       + std::to_string(g_counter++) + std::string(TempSuffix));
        int fd = -1;
        // Opened without sharing: nobody removes it while it is written.
        const errno_t e = ::_sopen_s(&fd, name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                     _SH_DENYWR, _S_IREAD | _S_IWRITE);
        if (e == EEXIST)
            continue;
        if (e != 0) {
            errno = e;
            return false;
        }
        m_fd = fd;
        m_tempName = name;
        return true;
    }
    errno = EEXIST;
    return false;
#endif
}

bool PendingFile::Write(std::string_view bytes)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (!detail::WriteAll(m_fd, bytes))
        return false;
    m_size += bytes.size();
    return true;
}

bool PendingFile::Link(const std::string &fileName)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
#if !defined(_WIN32)
    if (m_tempName.empty()) {
        if (!linkNameless(m_fd, fileName))
            return false;
    } else {
        if (::link(m_tempName.c_str(), fileName.c_str()) != 0)
            return false;
        ::unlink(m_tempName.c_str());
        m_tempName.clear();
    }
    // A close that fails (a network file system reports late write errors
    // there) leaves the name given: the bytes may be short, but the name is
    // not taken back from under a reader that may have opened it already.
    if (m_closer)
        m_closer->CloseLater(m_fd);
    else
        ::close(m_fd);
    m_fd = -1;
    return true;
#else
    ::_close(m_fd);
    m_fd = -1;
    // rename() never replaces an existing file on Windows.
    if (std::rename(m_tempName.c_str(), fileName.c_str()) != 0) {
        const int reason = errno == EACCES ? EEXIST : errno;
        // The file stays under its temporary name for the next try.
        ::_sopen_s(&m_fd, m_tempName.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, 0);
        errno = reason;
        return false;
    }
    m_tempName.clear();
    return true;
#endif
}

void PendingFile::Abandon()
{
    if (m_fd < 0 && m_tempName.empty())
        return;
    const int reason = errno;
    if (!m_tempName.empty()) {
#if defined(_WIN32)
        if (m_fd >= 0)
            ::_close(m_fd);
        m_fd = -1;
        std::remove(m_tempName.c_str());
#else
        ::unlink(m_tempName.c_str());
#endif
        m_tempName.clear();
    }
    if (m_fd >= 0)
        closeKeepingErrno(m_fd);
    m_fd = -1;
    errno = reason;
}

void RemoveLeftover(const std::string &directory, const std::string &name)
{
    if (!IsTemporaryPictureName(name))
        return;
    const int reason = errno;
    const std::string path = joined(directory, name);
#if !defined(_WIN32)
    const int fd = detail::OpenFile(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        struct stat held {
        }, named{};
        // Only a regular file that nobody holds locked, and still the one
        // under that name.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            ::unlink(path.c_str());
        ::close(fd);
    }
#else
    // A file another process has open can't be removed on Windows.
    std::remove(path.c_str());
#endif
    errno = reason;
}

namespace detail {
void UseNamedTemporaries(bool on)
{
    g_namedOnly = on;
}
} // namespace detail

} // namespace decode
