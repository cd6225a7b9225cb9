#include "PendingFile.h"

#include "decode/Descriptor.h"
#include "decode/WriteAll.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <share.h>
#else
#include <cstdio> // renameat2, RENAME_NOREPLACE (glibc)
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

std::string temporaryName(const std::string &directory)
{
    return joined(directory, std::string(TempPrefix) + std::to_string(processId()) + "-"
                                 + std::to_string(g_counter++) + std::string(TempSuffix));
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

// Hard links refused by the file system (FAT, some network file systems).
bool noHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// renameat2() without replacing refused by the file system or the kernel
// (FUSE drivers of the older library answer EINVAL).
bool noRenameNoReplace(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Steps the tests make fail, to reach the ones after them on any file
// system.
std::atomic<bool> g_refuseLinks{false};
std::atomic<bool> g_refuseNoReplace{false};

int hardLink(const char *from, const char *to)
{
    if (g_refuseLinks.load(std::memory_order_relaxed)) {
        errno = EPERM;
        return -1;
    }
    return ::link(from, to);
}

int renameNoReplace(const char *from, const char *to)
{
    if (g_refuseNoReplace.load(std::memory_order_relaxed)) {
        errno = EINVAL;
        return -1;
    }
#if defined(RENAME_NOREPLACE)
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The way each folder's file system names a finished file, as far as it
// has been found: a folder whose file system refused a way is not asked
// again. Folders not listed take the first way.
class FolderWays {
public:
    PendingFile::Way Of(const std::string &directory)
    {
        if (!m_any.load(std::memory_order_acquire))
            return PendingFile::Way::Nameless;
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_ways.find(folderPath(directory));
        return it == m_ways.end() ? PendingFile::Way::Nameless : it->second;
    }
    void Refused(const std::string &directory, PendingFile::Way next)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        PendingFile::Way &way = m_ways[folderPath(directory)];
        if (next > way)
            way = next;
        m_any.store(true, std::memory_order_release);
    }
    void Forget()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ways.clear();
        m_any.store(false, std::memory_order_release);
    }

private:
    std::atomic<bool> m_any{false};
    std::mutex m_lock;
    std::map<std::string, PendingFile::Way> m_ways;
};

FolderWays &folderWays()
{
    static FolderWays ways;
    return ways;
}

// Stands an empty file of our own under `fileName` (made exclusively, no
// link followed), then moves the finished temporary over it, once the name
// is seen to hold still that empty file: never over anything else.
bool renameOverReservation(const std::string &temporary, const std::string &fileName)
{
    const int fd = detail::OpenFile(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0)
        return false;
    struct stat made {};
    const bool known = ::fstat(fd, &made) == 0;
    // Closed before the rename: a FUSE driver keeps a file replaced while
    // open under a hidden name of its own.
    closeKeepingErrno(fd);
    struct stat standing {};
    if (!known || ::lstat(fileName.c_str(), &standing) != 0 || !S_ISREG(standing.st_mode)
        || standing.st_ino != made.st_ino || standing.st_dev != made.st_dev || standing.st_size != 0) {
        // Someone else's file stands there now: it is left as it is.
        errno = EEXIST;
        return false;
    }
    if (std::rename(temporary.c_str(), fileName.c_str()) == 0)
        return true;
    const int reason = errno;
    // Our reservation goes again, if it is still ours.
    if (::lstat(fileName.c_str(), &standing) == 0 && standing.st_ino == made.st_ino
        && standing.st_dev == made.st_dev && standing.st_size == 0)
        ::unlink(fileName.c_str());
    errno = reason;
    return false;
}
#endif

} // namespace

int CreateExclusive(const std::string &path)
{
#if defined(_WIN32)
    return detail::OpenFile(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, 0666);
#else
    return detail::OpenFile(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
#endif
}

bool IsTemporaryPictureName(std::string_view name)
{
    // Exactly ".bravelko-<pid>-<n>.tmp", both decimal.
    if (name.size() <= TempPrefix.size() + TempSuffix.size() || name.substr(0, TempPrefix.size()) != TempPrefix
        || name.substr(name.size() - TempSuffix.size()) != TempSuffix)
        return false;
    const std::string_view middle = name.substr(TempPrefix.size(), name.size() - TempPrefix.size() - TempSuffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size())
        return false;
    for (std::size_t i = 0; i < middle.size(); ++i) {
        if (i != dash && (middle[i] < '0' || middle[i] > '9'))
            return false;
    }
    return true;
}

bool PendingFile::Create(const std::string &directory)
{
    Abandon();
    m_size = 0;
    m_directory = directory;
#if !defined(_WIN32)
    if (!g_namedOnly && procAvailable() && folderWays().Of(directory) == Way::Nameless) {
        const int fd = detail::OpenFile(folderPath(directory).c_str(), O_TMPFILE | O_RDWR, 0666);
        if (fd >= 0) {
            m_fd = fd;
            return true;
        }
        if (!noNamelessFiles(errno))
            return false;
        folderWays().Refused(directory, Way::NamedLink);
    }
    // A temporary name, locked while the file is written. A leftover
    // cleaner that took the lock between the create and the lock has
    // unlinked the name: then another one is made.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(directory);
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
        const std::string name = temporaryName(directory);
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

#if !defined(_WIN32)
bool PendingFile::nameTemporary(const std::string &fileName)
{
    Way way = folderWays().Of(m_directory);
    if (way <= Way::NamedLink) {
        if (hardLink(m_tempName.c_str(), fileName.c_str()) == 0) {
            ::unlink(m_tempName.c_str());
            return true;
        }
        if (!noHardLinks(errno))
            return false;
        folderWays().Refused(m_directory, Way::RenameNoReplace);
        way = Way::RenameNoReplace;
    }
    if (way == Way::RenameNoReplace) {
        if (renameNoReplace(m_tempName.c_str(), fileName.c_str()) == 0)
            return true;
        if (!noRenameNoReplace(errno))
            return false;
        folderWays().Refused(m_directory, Way::Reservation);
    }
    return renameOverReservation(m_tempName, fileName);
}
#endif

void PendingFile::closeNamed()
{
#if !defined(_WIN32)
    // A close that fails (a network file system reports late write errors
    // there) leaves the name given: the bytes may be short, but the name is
    // not taken back from under a reader that may have opened it already.
    if (m_closer)
        m_closer->CloseLater(m_fd);
    else
        ::close(m_fd);
#else
    ::_close(m_fd);
#endif
    m_fd = -1;
    m_tempName.clear();
}

bool PendingFile::Link(const std::string &fileName)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
#if !defined(_WIN32)
    if (m_tempName.empty() ? !linkNameless(m_fd, fileName) : !nameTemporary(fileName))
        return false;
    closeNamed();
    return true;
#else
    // rename() never replaces an existing file on Windows.
    return renameClosed(fileName, false);
#endif
}

#if defined(_WIN32)
bool PendingFile::renameClosed(const std::string &fileName, bool replace)
{
    ::_close(m_fd);
    m_fd = -1;
    if (replace)
        std::remove(fileName.c_str());
    if (std::rename(m_tempName.c_str(), fileName.c_str()) != 0) {
        const int reason = !replace && errno == EACCES ? EEXIST : errno;
        // The file stays under its temporary name for the next try.
        ::_sopen_s(&m_fd, m_tempName.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, 0);
        errno = reason;
        return false;
    }
    m_tempName.clear();
    return true;
}
#endif

bool PendingFile::Replace(const std::string &fileName)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
#if !defined(_WIN32)
    // A nameless file gets a temporary name first: only a name can be
    // moved over another.
    for (int attempt = 0; m_tempName.empty(); ++attempt) {
        const std::string name = temporaryName(m_directory);
        if (linkNameless(m_fd, name)) {
            m_tempName = name;
            break;
        }
        if (errno != EEXIST || attempt == 100)
            return false;
    }
    // rename() replaces the entry: a symbolic link standing at the name is
    // replaced itself, never followed.
    if (std::rename(m_tempName.c_str(), fileName.c_str()) != 0)
        return false;
    closeNamed();
    return true;
#else
    return renameClosed(fileName, true);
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

void RefuseNamingSteps(bool hardLinks, bool renameNoReplace)
{
#if !defined(_WIN32)
    g_refuseLinks = hardLinks;
    g_refuseNoReplace = renameNoReplace;
    folderWays().Forget();
#else
    (void)hardLinks;
    (void)renameNoReplace;
#endif
}

unsigned NextTemporaryNumber()
{
    return g_counter.load();
}
} // namespace detail

} // namespace decode
