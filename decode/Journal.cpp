#include "Journal.h"

#include "platform/core/SystemReason.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace decode {

namespace {

// The system calls the journal needs, under one name on both systems.
// Windows has no hard links for this use: the journal is then created
// directly (see createWithHeader). One call a line, the two systems side
// by side.
// clang-format off
namespace sys {
#if defined(_WIN32)
using FileStat = struct _stat64;
constexpr int Append = _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT;
constexpr int CreateNew = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT;
constexpr int AppendFlag = _O_APPEND;
inline int open(const char *path, int flags, int mode = 0) { return ::_open(path, flags, mode ? _S_IREAD | _S_IWRITE : 0); }
inline int close(int fd) { return ::_close(fd); }
inline int unlink(const char *path) { return ::_unlink(path); }
inline int link(const char *, const char *) { errno = ENOSYS; return -1; }
inline int pid() { return ::_getpid(); }
inline int fstat(int fd, FileStat *st) { return ::_fstat64(fd, st); }
inline long long write(int fd, const char *data, std::size_t n) { return ::_write(fd, data, unsigned(n)); }
inline long long position(int fd) { return ::_lseeki64(fd, 0, SEEK_CUR); }
inline void truncate(int fd, long long size) { (void)::_chsize_s(fd, size); }
inline void localTime(std::time_t when, std::tm *out) { localtime_s(out, &when); }
#else
using FileStat = struct stat;
constexpr int Append = O_WRONLY | O_APPEND | O_CLOEXEC;
constexpr int CreateNew = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int AppendFlag = O_APPEND;
inline int open(const char *path, int flags, int mode = 0) { return ::open(path, flags, mode); }
inline int close(int fd) { return ::close(fd); }
inline int unlink(const char *path) { return ::unlink(path); }
inline int link(const char *from, const char *to) { return ::link(from, to); }
inline int pid() { return int(::getpid()); }
inline int fstat(int fd, FileStat *st) { return ::fstat(fd, st); }
inline long long write(int fd, const char *data, std::size_t n) { return ::write(fd, data, n); }
inline long long position(int fd) { return ::lseek(fd, 0, SEEK_CUR); }
inline void truncate(int fd, long long size) { (void)::ftruncate(fd, off_t(size)); }
inline void localTime(std::time_t when, std::tm *out) { localtime_r(&when, out); }
#endif
} // namespace sys
// clang-format on

// A field holds no tab and no line break, so that every line keeps its
// columns.
std::string field(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

std::string number(std::uint64_t n)
{
    return std::to_string(n);
}
std::string optionalNumber(const std::optional<std::uint64_t> &n)
{
    return n ? number(*n) : std::string();
}

using detail::WriteAll;

int openForAppending(const std::string &path)
{
    int fd;
    do
        fd = sys::open(path.c_str(), sys::Append);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes the header into the file just made at `path` and closes it; a
// file the header could not go into is removed again (errno tells why).
bool writeHeader(int fd, const std::string &path)
{
    const bool written = WriteAll(fd, JournalHeader());
    const int writeError = errno;
    sys::close(fd);
    if (!written) {
        sys::unlink(path.c_str());
        errno = writeError;
    }
    return written;
}

// Makes the journal with its header line, so that no other writer's line
// can come before the header: the header is written into a file of its own,
// which is then linked in under the journal's name (which fails when
// another writer made the journal first, and that is as good). Where the
// file system has no links, the journal is created directly.
bool createWithHeader(const std::string &path)
{
    // A name of its own for each attempt of each writer (threads of one
    // process too), never one another writer has open.
    static std::atomic<unsigned> attempts{0};
    std::string fresh;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        fresh = path + ".neu." + std::to_string(sys::pid()) + "." + std::to_string(attempts++);
        fd = sys::open(fresh.c_str(), sys::CreateNew, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd >= 0) {
        if (!writeHeader(fd, fresh))
            return false;
        const int linked = sys::link(fresh.c_str(), path.c_str());
        const int linkError = errno;
        sys::unlink(fresh.c_str());
        if (linked == 0 || linkError == EEXIST)
            return true;
        if (linkError != EPERM && linkError != ENOSYS && linkError != EOPNOTSUPP) {
            errno = linkError;
            return false;
        }
    }
    fd = sys::open(path.c_str(), sys::CreateNew | sys::AppendFlag, 0666);
    if (fd < 0)
        return errno == EEXIST;
    return writeHeader(fd, path);
}

} // namespace

std::string JournalHeader()
{
    return "Zeit\tDatei\tBytes\tBefund\tBreite\tHöhe\tQuelle\tBlock ab Byte\tBlock bis Byte\n";
}

std::string LocalTimeIso8601(std::time_t when)
{
    std::tm local{};
    sys::localTime(when, &local);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return {};
    // "+0200" becomes "+02:00", the extended form that goes with the date's.
    std::string out(text);
    if (out.size() >= 5 && (out[out.size() - 5] == '+' || out[out.size() - 5] == '-'))
        out.insert(out.size() - 2, 1, ':');
    return out;
}

std::string JournalLine(const JournalEntry &e, std::time_t when)
{
    const BlockVerdict &v = e.verdict;
    std::string line = LocalTimeIso8601(when);
    line += '\t' + field(e.fileName);
    line += '\t' + number(e.size);
    line += '\t';
    line += VerdictName(v.verdict);
    line += '\t' + (v.width ? number(v.width) : std::string());
    line += '\t' + (v.height ? number(v.height) : std::string());
    line += '\t' + field(e.source);
    line += '\t' + optionalNumber(e.blockStart);
    line += '\t' + optionalNumber(e.blockEnd);
    line += '\n';
    return line;
}

Journal::Journal(std::string directory) : m_directory(std::move(directory)) {}

Journal::~Journal()
{
    close();
}

void Journal::SetDirectory(std::string directory)
{
    if (directory == m_directory)
        return;
    close();
    m_directory = std::move(directory);
    m_failing = false;
}

std::string Journal::Path() const
{
    if (m_directory.empty())
        return FileName;
    return m_directory + (m_directory.back() == '/' ? "" : "/") + FileName;
}

void Journal::close()
{
    if (m_fd >= 0)
        sys::close(m_fd);
    m_fd = -1;
}

bool Journal::open()
{
    const std::string path = Path();
    m_fd = openForAppending(path);
    if (m_fd >= 0 || errno != ENOENT)
        return m_fd >= 0;
    if (!createWithHeader(path))
        return false;
    m_fd = openForAppending(path);
    return m_fd >= 0;
}

std::optional<std::string> Journal::fail(int error)
{
    close();
    if (m_failing)
        return std::nullopt;
    m_failing = true;
    return "Bildjournal " + Path() + " kann nicht geschrieben werden: " + platform::SystemReason(error)
           + "; die Bilder werden weiter geschrieben";
}

std::optional<std::string> Journal::Append(const JournalEntry &entry)
{
    const std::string line = JournalLine(entry, std::time(nullptr));
    // A journal removed while it is open is begun anew, not written into
    // a file nobody sees.
    sys::FileStat st{};
    if (m_fd >= 0 && (sys::fstat(m_fd, &st) != 0 || st.st_nlink == 0))
        close();
    if (m_fd < 0 && !open())
        return fail(errno);

    long long n;
    do
        n = sys::write(m_fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<long long>(line.size())) {
        m_failing = false;
        return std::nullopt;
    }
    int error = errno;
    if (n > 0) {
        // Part of the line went in (the disk ran full in its middle): it is
        // taken back, unless another writer has appended behind it since.
        error = ENOSPC;
        const long long end = sys::position(m_fd);
        if (end >= n && sys::fstat(m_fd, &st) == 0 && static_cast<long long>(st.st_size) == end)
            sys::truncate(m_fd, end - n);
    }
    return fail(error);
}

} // namespace decode
