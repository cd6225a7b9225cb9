#include "Recording.h"
#include "ScanCore.h"

#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace decode {

namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The first CR or LF in [p, end), or end; with `nul` also the first byte
// of value 0. Takes 16 or 8 characters at a time past runs without them.
const char *findBreak(const char *p, const char *end, bool nul = false)
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = nul ? _mm_setzero_si128() : cr;
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, zero));
        if (_mm_movemask_epi8(hit))
            break;
        p += 16;
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        const std::uint64_t cr = w ^ (ones * '\r');
        const std::uint64_t lf = w ^ (ones * '\n');
        // Nonzero when some byte of cr, lf or (with nul) w is zero.
        std::uint64_t any = ((cr - ones) & ~cr) | ((lf - ones) & ~lf);
        if (nul)
            any |= (w - ones) & ~w;
        if (any & highs)
            break;
        p += 8;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n' && (!nul || *p != 0))
        ++p;
    return p;
}

// Skips 64-character stretches that hold no byte of value 0 and whose
// line breaks are all CR LF; returns where a closer look has to start (a
// pending CR at a stretch's end is left for that look).
const char *skipRegular(const char *p, const char *end)
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t carry = 0; // a CR as the last character of the previous stretch
    while (end - p >= 64) {
        std::uint64_t crBits = 0, lfBits = 0, nulBits = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            crBits |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))) << (16 * k);
            lfBits |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * k);
            nulBits |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * k);
        }
        if (nulBits || ((crBits << 1) | carry) != lfBits)
            return carry ? p - 1 : p;
        carry = crBits >> 63;
        p += 64;
    }
    return carry ? p - 1 : p;
#else
    (void)end;
    return p;
#endif
}

// Opens a file for reading; a directory is no file to read.
File openForReading(const std::string &fileName)
{
    File f(std::fopen(fileName.c_str(), "rb"));
#if !defined(_WIN32)
    struct stat st {};
    if (f && fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode))
        f.reset();
#endif
    return f;
}

// Opens a recording the window reads: only a regular file, and without
// waiting (a FIFO with no writer would hold the window at its open). On
// failure `reason` says why, in words.
File openRegular(const std::string &fileName, std::string &reason)
{
#if defined(_WIN32)
    File f = openForReading(fileName);
    if (!f)
        reason = platform::SystemReason(errno);
    return f;
#else
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = platform::SystemReason(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "keine gewöhnliche Datei";
        return nullptr;
    }
    // Reads of a regular file never wait; the flag goes all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    File f(::fdopen(fd, "rb"));
    if (!f) {
        reason = platform::SystemReason(errno);
        ::close(fd);
    }
    return f;
#endif
}

// Reads until a read comes back short, as the 512-byte read loop does; a
// read falls short only at the end of the file or on a failure, so larger
// pieces give the same bytes. The file's size sizes the first read.
// `room(used, capacity)` makes room for `capacity` bytes, keeping the `used`
// ones read so far, and returns where they lie. Returns how many were read;
// `readError` is the system's error number when a read failed (a short read
// is then no end of the file), 0 otherwise.
template <class Room>
std::size_t readUntilShort(std::FILE *f, Room &&room, int &readError)
{
    readError = 0;
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::size_t capacity = 1 << 16;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        if (size > 0)
            capacity = std::size_t(size) + 1;
    }
    std::size_t used = 0;
    for (;; capacity *= 2) {
        char *buffer = room(used, capacity);
        errno = 0;
        used += std::fread(buffer + used, 1, capacity - used, f);
        if (std::ferror(f)) {
            readError = errno ? errno : EIO;
            return used;
        }
        if (used < capacity)
            return used;
    }
}

// The whole file; throws platform::EFReadError when a read fails.
std::string readAll(std::FILE *f, const std::string &fileName)
{
    std::string out;
    int readError = 0;
    out.resize(readUntilShort(
        f,
        [&out](std::size_t, std::size_t capacity) {
            out.resize(capacity);
            return out.data();
        },
        readError));
    if (readError)
        throw platform::EFReadError(fileName, platform::SystemReason(readError));
    return out;
}

// The first byte of the text that text mode has to change: a byte of value
// 0 or a line break that is not CR LF; the text's end when there is none.
const char *findOddByte(std::string_view text)
{
    const char *p = text.data();
    const char *end = p + text.size();
    for (;;) {
        p = findBreak(skipRegular(p, end), end, true);
        if (p == end || *p == 0)
            return p;
        if (*p != '\r' || p + 1 == end || p[1] != '\n')
            return p;
        p += 2;
    }
}

// From the first odd byte p on: bytes of value 0 dropped, every CR, LF and
// CR LF as CR LF. A dropped byte is as if it had never been there, so a CR
// and an LF with only zeros between them are one break.
std::string withCrLf(std::string_view text, const char *p)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    out.append(begin, p);
    while (p < end) {
        const char *k = findBreak(p, end, true);
        out.append(p, k);
        if (k == end)
            break;
        if (*k == 0) {
            p = k + 1;
            continue;
        }
        out += "\r\n";
        const char *next = k + 1;
        if (*k == '\r') {
            const char *after = next;
            while (after < end && *after == 0)
                ++after;
            if (after < end && *after == '\n')
                next = after + 1;
        }
        p = next;
    }
    return out;
}

std::string normalized(std::string text)
{
    const char *p = findOddByte(text);
    // Most recordings already break their lines with CR LF and hold no
    // byte of value 0: then the text stays as it is.
    if (p == text.data() + text.size())
        return text;
    return withCrLf(text, p);
}

} // namespace

namespace text {
const char *FindOddByte(std::string_view text)
{
    return findOddByte(text);
}
} // namespace text

std::string NormalizeText(std::string_view bytes)
{
    return normalized(std::string(bytes));
}

std::string LoadRecording(const std::string &fileName)
{
    std::string reason;
    File f = openRegular(fileName, reason);
    if (!f)
        throw platform::EFOpenError(fileName, reason);
    return readAll(f.get(), fileName);
}

std::string LoadTextRecording(const std::string &fileName)
{
    return normalized(LoadRecording(fileName));
}

std::string LoadBinaryRecording(const std::string &fileName)
{
    std::string reason;
    File f = openRegular(fileName, reason);
    if (!f)
        return {};
    return readAll(f.get(), fileName);
}

RecordingFile::RecordingFile(const std::string &fileName, bool binary)
{
    File f = openForReading(fileName);
    if (!f)
        throw platform::EFOpenError(fileName);
    // Read into memory, not mapped: a mapped file that another program
    // shortens meanwhile takes the pages past its new end away, and the
    // scan would fault on them. The buffer is not filled with zeros first;
    // a large recording goes into large pages (see ByteBuffer).
    int readError = 0;
    const std::size_t size = readUntilShort(
        f.get(),
        [this](std::size_t, std::size_t capacity) {
            m_buffer.resize(capacity);
            return m_buffer.data();
        },
        readError);
    if (readError)
        throw platform::EFReadError(fileName, platform::SystemReason(readError));
    m_buffer.truncate(size);
    m_bytes = std::string_view(m_buffer.data(), size);
    if (binary)
        return;
    const char *p = findOddByte(m_bytes);
    if (p != m_bytes.data() + m_bytes.size()) {
        m_copy = withCrLf(m_bytes, p);
        m_bytes = m_copy;
        m_buffer.release();
    }
}

} // namespace decode
