#include "Journal.h"
#include "PendingFile.h"

#include "platform/core/SystemReason.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

#include "decode/Descriptor.h"
#include "decode/Utf8.h"
#include "decode/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <sys/file.h>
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
constexpr int Append = _O_RDWR | _O_APPEND | _O_BINARY | _O_NOINHERIT;
inline int close(int fd) { return ::_close(fd); }
inline int unlink(const char *path) { return ::_unlink(path); }
inline int link(int, const char *, const char *) { errno = ENOSYS; return -1; }
inline void lock(int) {}
inline void unlock(int) {}
inline int pid() { return ::_getpid(); }
inline int fstat(int fd, FileStat *st) { return ::_fstat64(fd, st); }
inline bool regular(const FileStat &st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
inline bool symbolicLink(const char *) { return false; }
inline void blocking(int) {}
inline long long write(int fd, const char *data, std::size_t n) { return ::_write(fd, data, unsigned(n)); }
inline long long readFromStart(int fd, char *data, std::size_t n, std::size_t done) { return ::_lseeki64(fd, static_cast<long long>(done), SEEK_SET) < 0 ? -1 : ::_read(fd, data, unsigned(n)); }
inline long long position(int fd) { return ::_lseeki64(fd, 0, SEEK_CUR); }
inline void truncate(int fd, long long size) { (void)::_chsize_s(fd, size); }
inline void localTime(std::time_t when, std::tm *out) { localtime_s(out, &when); }
#else
using FileStat = struct stat;
// Read as well, for the header; a link is not followed, and a FIFO does not
// keep the open waiting for a reader.
constexpr int Append = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
inline int close(int fd) { return ::close(fd); }
inline int unlink(const char *path) { return ::unlink(path); }
// The file made at `from`, open as `fd`, linked in at `to` by its descriptor, so that whatever has come to
// stand at `from` meanwhile is never what is linked; by its name where /proc is not there.
inline int link(int fd, const char *from, const char *to) { const std::string self = "/proc/self/fd/" + std::to_string(fd); const int r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW); return r == 0 || errno != ENOENT ? r : ::link(from, to); }
// The journal's guard among its writers (processes and threads): one line goes in at a time.
inline void lock(int fd) { while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {} }
inline void unlock(int fd) { (void)::flock(fd, LOCK_UN); }
inline int pid() { return int(::getpid()); }
inline int fstat(int fd, FileStat *st) { return ::fstat(fd, st); }
inline bool regular(const FileStat &st) { return S_ISREG(st.st_mode); }
inline bool symbolicLink(const char *path) { FileStat st{}; return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode); }
inline void blocking(int fd) { const int flags = ::fcntl(fd, F_GETFL); if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }
inline long long write(int fd, const char *data, std::size_t n) { return ::write(fd, data, n); }
inline long long readFromStart(int fd, char *data, std::size_t n, std::size_t done) { return ::pread(fd, data, n, off_t(done)); }
inline long long position(int fd) { return ::lseek(fd, 0, SEEK_CUR); }
// A shortening that fails leaves the part of the line; nothing more can be done.
inline void truncate(int fd, long long size) { if (::ftruncate(fd, off_t(size)) != 0) return; }
inline void localTime(std::time_t when, std::tm *out) { localtime_r(&when, out); }
#endif
} // namespace sys
// clang-format on

// The header lines this program's journals have begun with, today's
// first. A journal begun by an earlier version is written on; a file that
// begins with none of them is no journal of this program's.
constexpr std::string_view knownHeaders[] = {
    "Zeit\tDatei\tBytes\tBefund\tBreite\tHöhe\tQuelle\tBlock ab Byte\tBlock bis Byte\n",
};

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The longest header, with a byte-order mark before it and a CR before its
// line break.
constexpr std::size_t longestHeader()
{
    std::size_t n = 0;
    for (std::string_view h : knownHeaders)
        n = std::max(n, h.size());
    return byteOrderMark.size() + n + 1;
}

constexpr char hexDigits[] = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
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

std::string cannotWrite(const std::string &path, int error)
{
    return "Bildjournal " + path + " kann nicht geschrieben werden: " + platform::SystemReason(error)
           + "; die Bilder werden weiter geschrieben";
}

std::string refused(const std::string &path, const char *why)
{
    return "Bildjournal " + path + " wird nicht geschrieben: " + why + "; die Bilder werden weiter geschrieben";
}

constexpr const char *isLink = "ist eine symbolische Verknüpfung";
constexpr const char *notRegular = "ist keine gewöhnliche Datei";
constexpr const char *notJournal = "die erste Zeile ist keine Kopfzeile eines Bildjournals dieses Programms";

// The first bytes of the file, as many as the longest header has; false
// when they can't be read (errno tells why).
bool readHead(int fd, std::string &head)
{
    head.assign(longestHeader(), '\0');
    std::size_t done = 0;
    while (done < head.size()) {
        const long long n = sys::readFromStart(fd, head.data() + done, head.size() - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    head.resize(done);
    return true;
}

enum class Head { Journal, BeingBegun, Foreign };

Head judgeHead(std::string_view head)
{
    // A spreadsheet that saved the journal may have put a byte-order mark
    // before it and CR LF at the ends of its lines.
    std::string_view text = head;
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());
    for (std::string_view h : knownHeaders) {
        const std::string_view fields = h.substr(0, h.size() - 1);
        if (text.substr(0, h.size()) == h
            || (text.substr(0, fields.size()) == fields && text.substr(fields.size(), 2) == "\r\n"))
            return Head::Journal;
    }
    // Part of today's header: another writer that could not link the
    // journal in whole is writing it just now.
    return knownHeaders[0].substr(0, head.size()) == head ? Head::BeingBegun : Head::Foreign;
}

// The open journal at `path`, or why there is none: the system's reason
// (`error`), or the refusal of what stands there.
struct Opened {
    int fd = -1;
    int error = 0;
    const char *refusal = nullptr;
};

// A file that holds part of today's header only is waited for a moment
// when `mayWait` (not again while the journal keeps failing, so that such a
// file left by a crash costs no picture a pause).
Opened openForAppending(const std::string &path, bool mayWait)
{
    const int fd = detail::OpenFile(path.c_str(), sys::Append);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP && sys::symbolicLink(path.c_str()))
            return {-1, error, isLink};
        if (error == ENXIO) // a socket, or a FIFO nobody reads
            return {-1, error, notRegular};
        return {-1, error, nullptr};
    }
    const auto refuse = [fd](int error, const char *why) {
        sys::close(fd);
        return Opened{-1, error, why};
    };
    sys::FileStat st{};
    if (sys::fstat(fd, &st) != 0)
        return refuse(errno, nullptr);
    if (!sys::regular(st))
        return refuse(0, notRegular);
    sys::blocking(fd);
    std::string head;
    for (int tries = 0;; ++tries) {
        if (!readHead(fd, head))
            return refuse(errno, nullptr);
        const Head judged = judgeHead(head);
        if (judged == Head::Journal)
            return {fd, 0, nullptr};
        if (judged == Head::Foreign || !mayWait || tries == 50)
            return refuse(0, notJournal);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
// can come before the header: the header is written into a file of its own
// (made exclusively, never through a symbolic link), which is then linked
// in under the journal's name by its descriptor (which fails when another
// writer made the journal first, and that is as good). Where the file
// system has no links (FAT refuses them), the journal is created directly,
// exclusively as well.
bool createWithHeader(const std::string &path)
{
    // A name of its own for each attempt of each writer (threads of one
    // process too), never one another writer has open.
    static std::atomic<unsigned> attempts{0};
    std::string fresh;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        fresh = path + ".neu." + std::to_string(sys::pid()) + "." + std::to_string(attempts++);
        fd = CreateExclusive(fresh);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd >= 0) {
        const bool written = WriteAll(fd, JournalHeader());
        const int linked = written ? sys::link(fd, fresh.c_str(), path.c_str()) : -1;
        const int error = errno;
        sys::close(fd);
        sys::unlink(fresh.c_str());
        errno = error;
        if (!written)
            return false;
        if (linked == 0 || error == EEXIST)
            return true;
        if (error != EPERM && error != ENOSYS && error != EOPNOTSUPP)
            return false;
    }
    fd = CreateExclusive(path);
    if (fd < 0)
        return errno == EEXIST;
    return writeHeader(fd, path);
}

// Whether the journal's last byte is a line break (or it is empty); errno
// tells why when it can't be read.
std::optional<bool> endsWithLineBreak(int fd, long long size)
{
    if (size == 0)
        return true;
    char last = '\n';
    for (;;) {
        const long long n = sys::readFromStart(fd, &last, 1, std::size_t(size - 1));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        return n == 0 || last == '\n';
    }
}

} // namespace

std::string JournalHeader()
{
    return std::string(knownHeaders[0]);
}

std::string JournalEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x20 || c == 0x7F || c == '\\' ? 0 : Utf8SequenceLength(text.substr(i));
        if (n) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        out += '\\';
        switch (c) {
        case '\t': out += 't'; break;
        case '\r': out += 'r'; break;
        case '\n': out += 'n'; break;
        case '\\': out += '\\'; break;
        default:
            out += 'x';
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
        ++i;
    }
    return out;
}

std::string JournalUnescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const bool escape = field[i] == '\\';
        const char next = escape && i + 1 < field.size() ? field[i + 1] : '\0';
        if (next == 't' || next == 'r' || next == 'n' || next == '\\') {
            out += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
            ++i;
        } else if (next == 'x' && i + 3 < field.size() && hexValue(field[i + 2]) >= 0 && hexValue(field[i + 3]) >= 0) {
            out += char(hexValue(field[i + 2]) * 16 + hexValue(field[i + 3]));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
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
    line += '\t' + JournalEscape(e.fileName);
    line += '\t' + number(e.size);
    line += '\t';
    line += VerdictName(v.verdict);
    line += '\t' + (v.width ? number(v.width) : std::string());
    line += '\t' + (v.height ? number(v.height) : std::string());
    line += '\t' + JournalEscape(e.source);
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

std::optional<std::string> Journal::open()
{
    const std::string path = Path();
    Opened opened = openForAppending(path, !m_failing);
    if (opened.fd < 0 && opened.error == ENOENT && !opened.refusal) {
        if (!createWithHeader(path))
            return cannotWrite(path, errno);
        opened = openForAppending(path, !m_failing);
    }
    if (opened.refusal)
        return refused(path, opened.refusal);
    if (opened.fd < 0)
        return cannotWrite(path, opened.error);
    m_fd = opened.fd;
    return std::nullopt;
}

std::optional<std::string> Journal::fail(std::string message)
{
    close();
    m_hadFailure = true;
    if (m_failing)
        return std::nullopt;
    m_failing = true;
    return message;
}

void Journal::Prepare()
{
    if (m_fd < 0)
        (void)open();
}

std::optional<std::string> Journal::TakeNote()
{
    return std::exchange(m_note, std::nullopt);
}

std::optional<std::string> Journal::Append(const JournalEntry &entry, const std::function<bool()> &again)
{
    const std::string line = JournalLine(entry, std::time(nullptr));
    std::optional<std::string> failure = appendLine(line);
    if (failure && again && again())
        failure = appendLine(line);
    if (!failure) {
        m_failing = false;
        return std::nullopt;
    }
    return fail(std::move(*failure));
}

std::optional<std::string> Journal::appendLine(const std::string &line)
{
    // Everything from the look at the file to the write under the
    // journal's guard, which all of this program's writers take: of writers
    // after a line left without its break (a crash, an editor), one adds
    // it, in the same write as its own line, and no one looks at a line
    // another is writing.
    sys::FileStat st{};
    if (m_fd >= 0) {
        sys::lock(m_fd);
        // A journal removed while it is open is begun anew, not written
        // into a file nobody sees.
        if (sys::fstat(m_fd, &st) != 0 || st.st_nlink == 0) {
            sys::unlock(m_fd);
            close();
        }
    }
    if (m_fd < 0) {
        m_end.reset();
        if (std::optional<std::string> failure = open())
            return failure;
        sys::lock(m_fd);
        if (sys::fstat(m_fd, &st) != 0) {
            const int error = errno;
            sys::unlock(m_fd);
            return cannotWrite(Path(), error);
        }
    }
    const long long size = static_cast<long long>(st.st_size);
    // The file ends where this writer's last line ended: nobody has written
    // since, so it ends with a line break; otherwise its last byte tells.
    std::optional<bool> whole = true;
    if (!m_end || *m_end != size)
        whole = endsWithLineBreak(m_fd, size);
    m_end.reset();
    if (!whole) {
        const int error = errno;
        sys::unlock(m_fd);
        return cannotWrite(Path(), error);
    }
    const std::string mended = *whole ? std::string() : "\n" + line;
    const std::string &out = *whole ? line : mended;
    long long n;
    do
        n = sys::write(m_fd, out.data(), out.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<long long>(out.size())) {
        m_end = size + n;
        sys::unlock(m_fd);
        if (!*whole)
            m_note = "Bildjournal " + Path()
                     + ": die letzte Zeile war nicht abgeschlossen; ein Zeilenumbruch wurde ergänzt";
        return std::nullopt;
    }
    const int error = errno;
    std::optional<std::string> failure = shortWrite(n, error);
    sys::unlock(m_fd);
    return failure;
}

std::optional<std::string> Journal::shortWrite(long long n, int error)
{
    if (n > 0) {
        // Part of the line went in (the disk ran full in its middle): it is
        // taken back, unless another writer has appended behind it since.
        error = ENOSPC;
        sys::FileStat st{};
        const long long end = sys::position(m_fd);
        if (end >= n && sys::fstat(m_fd, &st) == 0 && static_cast<long long>(st.st_size) == end)
            sys::truncate(m_fd, end - n);
    }
    return cannotWrite(Path(), error);
}

namespace {

bool parseNumber(std::string_view field, std::uint64_t &n)
{
    if (field.empty() || field.size() > 20)
        return false;
    std::uint64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    n = v;
    return true;
}

std::optional<std::uint64_t> optionalField(std::string_view field)
{
    std::uint64_t n = 0;
    if (parseNumber(field, n))
        return n;
    return std::nullopt;
}

} // namespace

bool ParseJournalLine(std::string_view line, JournalRecord &record)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    constexpr std::size_t fieldCount = 9;
    std::string_view fields[fieldCount];
    std::size_t n = 0;
    for (std::size_t from = 0;;) {
        const std::size_t tab = line.find('\t', from);
        if (n == fieldCount)
            break; // fields added later are not read
        fields[n++] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
        if (tab == std::string_view::npos)
            break;
        from = tab + 1;
    }
    // Lines of journals before the block offsets had fewer fields.
    if (n < 4 || fields[0].empty() || fields[1].empty())
        return false;
    JournalRecord r;
    if (!VerdictFromName(fields[3], r.entry.verdict.verdict))
        return false;
    r.time = std::string(fields[0]);
    r.entry.fileName = JournalUnescape(fields[1]);
    if (!parseNumber(fields[2], r.entry.size))
        return false;
    std::uint64_t side = 0;
    if (n > 4 && parseNumber(fields[4], side) && side <= UINT32_MAX)
        r.entry.verdict.width = std::uint32_t(side);
    if (n > 5 && parseNumber(fields[5], side) && side <= UINT32_MAX)
        r.entry.verdict.height = std::uint32_t(side);
    if (n > 6)
        r.entry.source = JournalUnescape(fields[6]);
    if (n > 7)
        r.entry.blockStart = optionalField(fields[7]);
    if (n > 8)
        r.entry.blockEnd = optionalField(fields[8]);
    record = std::move(r);
    return true;
}

bool ParseJournalTime(std::string_view t, std::int64_t &utcSeconds)
{
    auto digits = [&t](std::size_t at, std::size_t n, int &value) {
        if (at + n > t.size())
            return false;
        value = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            value = value * 10 + (t[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':'
        || !digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day) || !digits(11, 2, hour)
        || !digits(14, 2, minute) || !digits(17, 2, second) || month < 1 || month > 12 || day < 1 || day > 31
        || hour > 23 || minute > 59 || second > 60)
        return false;
    int offset = 0;
    if (t.size() == 20 && t[19] == 'Z') {
        offset = 0;
    } else {
        int oh, om;
        if (t.size() != 25 || (t[19] != '+' && t[19] != '-') || t[22] != ':' || !digits(20, 2, oh)
            || !digits(23, 2, om))
            return false;
        offset = (oh * 60 + om) * 60 * (t[19] == '-' ? -1 : 1);
    }
    // Days since 1970-01-01 of the civil date (proleptic Gregorian).
    const int y = year - (month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = std::int64_t(era) * 146097 + dayOfEra - 719468;
    utcSeconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    return true;
}

} // namespace decode
