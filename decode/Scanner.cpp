#include "Scanner.h"

#include "platform/Errors.h"
#include "platform/Ticks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace decode {

namespace {

// The scan visits every position p with p < L (counted from 1) unless a
// start marker's skip jumps over it. Working segment by segment, it looks
// for the next place where something other than "collect this character"
// can happen (a "CAM_B", or inside a block also a "CAM_E") and collects the
// whole run of positions before it at once. Indices below count from 0.

constexpr std::size_t npos = std::size_t(-1);
constexpr std::size_t window = 64 * 1024;

inline unsigned char u(char c) { return static_cast<unsigned char>(c); }

// Digit values, the first one already times 16.
struct DigitTables {
    unsigned char high[256];
    unsigned char low[256];
    constexpr DigitTables() : high(), low()
    {
        for (int c = 0; c < 256; ++c) {
            int v = 0;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            high[c] = static_cast<unsigned char>(16 * v);
            low[c] = static_cast<unsigned char>(v);
        }
    }
};
constexpr DigitTables digits;

inline char decodePair(char first, char second)
{
    return static_cast<char>(digits.high[u(first)] + digits.low[u(second)]);
}

// The same for two characters loaded as one 16-bit word, in the machine's
// byte order.
struct PairTable {
    unsigned char value[65536];
    PairTable()
    {
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b) {
                const char two[2] = {static_cast<char>(a), static_cast<char>(b)};
                std::uint16_t w;
                std::memcpy(&w, two, 2);
                value[w] = static_cast<unsigned char>(decodePair(two[0], two[1]));
            }
    }
    char operator()(const char *p) const
    {
        std::uint16_t w;
        std::memcpy(&w, p, 2);
        return static_cast<char>(value[w]);
    }
};
const PairTable pairAt;

// A marker "CAM_B" (or "CAM_E") that starts at index j.
inline bool markerAt(const char *d, std::size_t n, std::size_t j, char last)
{
    return j + 5 <= n && std::memcmp(d + j, "CAM_", 4) == 0 && d[j + 4] == last;
}

// The first index j >= from where "CAM_B" starts, or also "CAM_E" when
// withEnd is set; npos when there is none. Looks for the underscore, which
// hex text never holds and binary data seldom.
// Only markers starting before `limit` count.
std::size_t findMarker(const char *d, std::size_t n, std::size_t from, std::size_t limit, bool withEnd)
{
    std::size_t k = from + 3;
    const std::size_t stop = std::min(n - 1, limit + 3);
    while (k < stop) {
        const void *hit = std::memchr(d + k, '_', stop - k);
        if (!hit)
            return npos;
        k = std::size_t(static_cast<const char *>(hit) - d);
        const std::size_t j = k - 3;
        if (d[j] == 'C' && d[j + 1] == 'A' && d[j + 2] == 'M'
            && (d[k + 1] == 'B' || (withEnd && d[k + 1] == 'E')))
            return j;
        ++k;
    }
    return npos;
}

// Growable byte store that neither zero-fills nor shrinks; kept over the
// blocks of one scan.
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    ~Bytes() { std::free(m_data); }

    std::size_t size() const { return m_size; }
    const char *data() const { return m_data; }
    void clear() { m_size = 0; }
    void truncate(std::size_t n) { m_size = std::min(m_size, n); }
    // Room for `extra` more bytes at end().
    char *end(std::size_t extra)
    {
        if (m_capacity - m_size < extra) {
            const std::size_t capacity = std::max({m_capacity * 2, m_size + extra, std::size_t(4096)});
            void *grown = std::realloc(m_data, capacity);
            if (!grown)
                throw std::bad_alloc();
            m_data = static_cast<char *>(grown);
            m_capacity = capacity;
            adviseLarge();
        }
        return m_data + m_size;
    }
    void grow(std::size_t n) { m_size += n; }
    void append(const char *p, std::size_t n)
    {
        std::memcpy(end(n), p, n);
        m_size += n;
    }

private:
    // A picture of many megabytes is written into fresh memory; large pages
    // spare most of the page faults.
    void adviseLarge()
    {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
        if (m_capacity < 2 * huge)
            return;
        const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(m_data) + huge - 1) & ~(huge - 1);
        const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(m_data) + m_capacity) & ~(huge - 1);
        if (to > from)
            madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
    }

    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Collects characters as they are: the raw text of the conversion scan's
// binary mode and the picture of the live scan's raw mode. As long as the
// collected runs join up, the block is a view into the text, not a copy.
class RawCollector {
public:
    explicit RawCollector(std::string_view text) : m_d(text.data()) {}

    void collect(std::size_t from, std::size_t to)
    {
        if (from >= to)
            return;
        if (!m_copied) {
            if (m_viewLength == 0)
                m_viewBegin = from;
            if (m_viewBegin + m_viewLength == from) {
                m_viewLength += to - from;
                return;
            }
            m_bytes.clear();
            m_bytes.append(m_d + m_viewBegin, m_viewLength);
            m_copied = true;
        }
        m_bytes.append(m_d + from, to - from);
    }
    std::string_view block() const
    {
        return m_copied ? std::string_view(m_bytes.data(), m_bytes.size())
                        : std::string_view(m_d + m_viewBegin, m_viewLength);
    }
    void clear()
    {
        m_copied = false;
        m_viewLength = 0;
        m_bytes.clear();
    }

    // For a scan that goes on later: the same text, perhaps moved and grown.
    void rebind(std::string_view text) { m_d = text.data(); }
    struct Mark {
        std::size_t viewBegin, viewLength, size;
        bool copied;
    };
    Mark mark() const { return {m_viewBegin, m_viewLength, m_bytes.size(), m_copied}; }
    void restore(const Mark &m)
    {
        m_viewBegin = m.viewBegin;
        m_viewLength = m.viewLength;
        m_copied = m.copied;
        m_bytes.truncate(m.size);
    }

private:
    const char *m_d;
    std::size_t m_viewBegin = 0;
    std::size_t m_viewLength = 0;
    bool m_copied = false;
    Bytes m_bytes;
};

// Word-wise look at eight characters: the high bit of each byte that is a
// space, exact (no false hits).
inline std::uint64_t load8(const char *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline std::uint64_t spaceBits(std::uint64_t w)
{
    const std::uint64_t t = w ^ 0x2020202020202020ull;
    const std::uint64_t nonZero = ((t & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | t;
    return ~nonZero & 0x8080808080808080ull;
}

// Decodes a pair at every collected position whose character two places on
// is a space. Well-formed text ("XX XX XX ...") is taken 16 pairs at a time:
// when the 48 characters two places after the position hold spaces exactly
// at every third place, the 16 pairs are decoded without further tests.
class HexCollector {
public:
    explicit HexCollector(std::string_view text) : m_d(text.data()), m_n(text.size())
    {
        char model[24];
        for (int i = 0; i < 24; ++i)
            model[i] = (i % 3 == 0) ? ' ' : 'X';
        for (int w = 0; w < 3; ++w)
            m_pattern[w] = spaceBits(load8(model + 8 * w));
        // Well-formed hex text holds one picture byte per three characters.
        m_bytes.end(m_n / 3 + 64);
    }

    void collect(std::size_t from, std::size_t to)
    {
        if (from >= to)
            return;
        const char *d = m_d;
        char *out = m_bytes.end(to - from);
        char *o = out;
        std::size_t q = from;
        // Positions before scanEnd have their look-ahead character inside the text.
        const std::size_t scanEnd = std::min(to, m_n >= 2 ? m_n - 2 : 0);
        while (q < scanEnd) {
            if (d[q + 2] == ' ') {
                if (q + 48 <= to && q + 50 <= m_n && d[q + 5] == ' ' && wellFormed(d + q + 2)) {
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
                    for (int k = 0; k < 16; ++k)
                        o[k] = pairAt(d + q + 3 * k);
                    o += 16;
                    q += 48;
                    continue;
                }
                *o++ = decodePair(d[q], d[q + 1]);
            }
            ++q;
        }
        m_bytes.grow(std::size_t(o - out));
    }
    std::string_view block() const { return {m_bytes.data(), m_bytes.size()}; }
    void clear() { m_bytes.clear(); }

    void rebind(std::string_view text)
    {
        m_d = text.data();
        m_n = text.size();
    }
    using Mark = std::size_t;
    Mark mark() const { return m_bytes.size(); }
    void restore(Mark m) { m_bytes.truncate(m); }

private:
    bool wellFormed(const char *p) const
    {
#if defined(__SSE2__) || defined(_M_X64)
        const __m128i space = _mm_set1_epi8(' ');
        auto bits = [&](const char *at) {
            return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), space));
        };
        // Spaces at 0, 3, ..., 45: 0x9249 for the first 16, then shifted by 1 and 2.
        return bits(p) == 0x9249 && bits(p + 16) == 0x4924 && bits(p + 32) == 0x2492;
#else
        return spaceBits(load8(p)) == m_pattern[0] && spaceBits(load8(p + 8)) == m_pattern[1]
            && spaceBits(load8(p + 16)) == m_pattern[2] && spaceBits(load8(p + 24)) == m_pattern[0]
            && spaceBits(load8(p + 32)) == m_pattern[1] && spaceBits(load8(p + 40)) == m_pattern[2];
#endif
    }

    const char *m_d;
    std::size_t m_n;
    std::uint64_t m_pattern[3];
    Bytes m_bytes;
};

// A place in the scan loop: the next position to visit and whether it is
// inside a block.
struct ScanPoint {
    std::size_t i = 0;
    bool inBlock = false;
};

// Every character a visit of a position before `last` reads lies below
// last + this: the marker test after a start marker's skip reads up to
// index j + 11 for a start marker at j < last.
constexpr std::size_t lookAhead = 12;

// The scan loop, from `at` while the position is below `last` (at most
// L - 1, where the whole scan ends); `at` is left where it stopped.
// `collectOutside`: characters outside a block are collected too (live raw
// mode). `onEnd(collector)` ends a block and returns whether the scan goes
// on. Returns false when it ended at a block.
template <class Collector, class OnEnd>
bool runScan(std::string_view text, bool collectOutside, Collector &c, OnEnd &&onEnd, ScanPoint &at,
             std::size_t last)
{
    const char *d = text.data();
    const std::size_t n = text.size();
    bool inBlock = at.inBlock;
    std::size_t i = at.i;
    auto stop = [&](bool goOn) {
        at.i = i;
        at.inBlock = inBlock;
        return goOn;
    };
    while (i < last) {
        // A window at a time, so that the search and the collecting of the
        // same characters meet them in the cache.
        const std::size_t limit = std::min(last, i + window);
        const std::size_t j = findMarker(d, n, i, limit, inBlock);
        if (inBlock || collectOutside)
            c.collect(i, std::min(j, limit));
        if (j == npos) {
            i = limit;
            continue;
        }
        if (d[j + 4] == 'B') {
            // A start marker inside a block: the block before it was cut
            // short and is dropped, so that it can't spoil the next one.
            // The live raw mode keeps everything since the text began.
            if (inBlock && !collectOutside)
                c.clear();
            inBlock = true;
            i = j + 7;
            if (i >= n)
                return stop(true); // the skip ran past the last character
            // The character after the skip is handled in the same pass: it
            // can end the block, otherwise it is collected, even when it
            // starts another "CAM_B".
            if (markerAt(d, n, i, 'E')) {
                ++i;
                if (!onEnd(c))
                    return stop(false);
                inBlock = false;
                continue;
            }
            c.collect(i, i + 1);
            ++i;
            continue;
        }
        // An end marker inside a block.
        i = j + 1;
        if (!onEnd(c))
            return stop(false);
        inBlock = false;
    }
    return stop(true);
}

template <class Collector, class OnEnd>
bool runScan(std::string_view text, bool collectOutside, Collector &c, OnEnd &&onEnd)
{
    if (text.size() < 2)
        return true;
    ScanPoint at;
    return runScan(text, collectOutside, c, std::forward<OnEnd>(onEnd), at, text.size() - 1);
}

// A picture file, created only when its name is free. On POSIX systems
// straight on the file descriptor: a picture is written in one piece, and a
// conversion of many small blocks spends its time creating files.
class OutFile {
public:
    OutFile() = default;
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    ~OutFile() { close(); }

    bool createNew(const std::string &name)
    {
#if defined(_WIN32)
        m_file = std::fopen(name.c_str(), "wbx");
        return m_file != nullptr;
#else
        do
            m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (m_fd < 0 && errno == EINTR);
        return m_fd >= 0;
#endif
    }
    bool isOpen() const
    {
#if defined(_WIN32)
        return m_file != nullptr;
#else
        return m_fd >= 0;
#endif
    }
    // All bytes or false.
    bool write(std::string_view bytes)
    {
#if defined(_WIN32)
        return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
#else
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
#endif
    }
    bool close()
    {
#if defined(_WIN32)
        if (!m_file)
            return true;
        const bool ok = std::fclose(m_file) == 0;
        m_file = nullptr;
#else
        if (m_fd < 0)
            return true;
        const bool ok = ::close(m_fd) == 0;
        m_fd = -1;
#endif
        return ok;
    }

private:
#if defined(_WIN32)
    std::FILE *m_file = nullptr;
#else
    int m_fd = -1;
#endif
};

// Where the search for a free name starts. Within one conversion scan,
// every stamp from the tick of the previous picture up to the stamp it got
// is taken, so a later tick inside that range starts above it; the names
// come out as if each had been tried one by one.
struct StampCursor {
    bool valid = false;
    std::uint32_t tick = 0;
    std::uint32_t stamp = 0;
};

std::string writeImage(const PictureName &name, std::string_view bytes, const DisplayStep &display,
                       StampCursor *cursor, bool removeIncomplete = false)
{
    PictureName free = name;
    if (cursor && cursor->valid && name.stamp >= cursor->tick && name.stamp <= cursor->stamp
        && cursor->stamp != UINT32_MAX)
        free.stamp = cursor->stamp + 1;

    // Never replace a picture: raise the stamp until the name is free.
    OutFile file;
    for (int tries = 0; tries < 100000; ++tries) {
        if (file.createNew(free.FileName()) || errno != EEXIST)
            break;
        ++free.stamp;
    }
    const std::string fileName = free.FileName();
    if (!file.isOpen())
        throw platform::EFCreateError(fileName);
    if (cursor) {
        cursor->valid = true;
        cursor->tick = name.stamp;
        cursor->stamp = free.stamp;
    }

    const bool written = file.write(bytes);
    const bool closed = file.close();
    if (!written || !closed) {
        // The live cycle tries the same block again at its next tick; a
        // half-written file from each failed try would only pile up.
        if (removeIncomplete)
            std::remove(fileName.c_str());
        throw platform::EWriteError();
    }

    if (display)
        display(fileName, bytes);
    return fileName;
}

} // namespace

unsigned char DecodeHexPair(char first, char second)
{
    return static_cast<unsigned char>(decodePair(first, second));
}

std::string PictureName::FileName() const
{
    std::string name;
    if (!directory.empty()) {
        name = directory;
#if defined(_WIN32)
        if (name.back() != '/' && name.back() != '\\')
#else
        if (name.back() != '/')
#endif
            name += '/';
    }
    name += saveName;
    name += '_';
    name += std::to_string(stamp);
    name += ".jpg";
    return name;
}

PictureName MakePictureName(const std::string &saveName, const std::string &directory)
{
    return PictureName{directory, saveName, platform::GetTickCount()};
}

std::string WriteImageFile(const PictureName &name, std::string_view bytes, const DisplayStep &display)
{
    return writeImage(name, bytes, display, nullptr);
}

bool ScanBlocks(std::string_view text, ScanMode mode, const BlockSink &block)
{
    const bool live = mode == ScanMode::LiveHex || mode == ScanMode::LiveRaw;
    auto run = [&](auto &collector, bool collectOutside) {
        return runScan(text, collectOutside, collector, [&](auto &c) {
            const bool goOn = block(c.block());
            c.clear();
            return goOn && !live;
        });
    };
    if (mode == ScanMode::ConvertBinary || mode == ScanMode::LiveRaw) {
        RawCollector collector(text);
        return run(collector, mode == ScanMode::LiveRaw);
    }
    HexCollector collector(text);
    return run(collector, false);
}

struct ScanProgress::State {
    ScanMode mode = ScanMode::LiveHex;
    bool valid = false;
    std::size_t scanned = 0; // the text's length when the point was taken
    ScanPoint at;            // where the next scan goes on
    std::optional<HexCollector> hex;
    std::optional<RawCollector> raw;
    HexCollector::Mark hexMark = 0;
    RawCollector::Mark rawMark{};
};

ScanProgress::ScanProgress() : m_state(std::make_unique<State>()) {}
ScanProgress::~ScanProgress() = default;

void ScanProgress::Reset()
{
    m_state->valid = false;
}

std::size_t ScanProgress::Resumable() const
{
    return m_state->valid ? m_state->at.i : 0;
}

bool ScanBlocks(std::string_view text, ScanMode mode, const BlockSink &block, ScanProgress &progress)
{
    if (mode != ScanMode::LiveHex && mode != ScanMode::LiveRaw)
        return ScanBlocks(text, mode, block);
    ScanProgress::State &s = *progress.m_state;
    const bool raw = mode == ScanMode::LiveRaw;
    const bool resume = s.valid && s.mode == mode && text.size() >= s.scanned;
    s.valid = false; // until this scan has run to the end
    if (!resume) {
        s.mode = mode;
        s.at = ScanPoint();
        s.hex.reset();
        s.raw.reset();
    }
    auto run = [&](auto &collector, auto &mark) {
        if (resume)
            collector.restore(mark);
        collector.rebind(text);
        const std::size_t n = text.size();
        if (n < 2)
            return true;
        auto onEnd = [&](auto &c) {
            block(c.block());
            c.clear();
            return false;
        };
        // Up to `safe` the visits read only what the text holds now and
        // will hold when it has grown; the point is taken there.
        const std::size_t safe = n > lookAhead ? n - lookAhead : 0;
        if (s.at.i < safe && !runScan(text, raw, collector, onEnd, s.at, safe))
            return false;
        s.scanned = n;
        mark = collector.mark();
        s.valid = true;
        ScanPoint tail = s.at;
        if (runScan(text, raw, collector, onEnd, tail, n - 1))
            return true;
        s.valid = false;
        return false;
    };
    if (raw) {
        if (!s.raw)
            s.raw.emplace(text);
        return run(*s.raw, s.rawMark);
    }
    if (!s.hex)
        s.hex.emplace(text);
    return run(*s.hex, s.hexMark);
}

void ConvertScan(std::string_view recording, const ConvertOptions &options, const DisplayStep &display)
{
    StampCursor cursor;
    ScanBlocks(recording, options.binary ? ScanMode::ConvertBinary : ScanMode::ConvertHex,
               [&](std::string_view bytes) {
                   const PictureName name = MakePictureName(options.saveName, options.directory);
                   writeImage(name, bytes, display, &cursor);
                   return true;
               });
}

bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display, const HandOver &handOver)
{
    ScanProgress fromStart;
    return LiveScan(text, options, display, handOver, fromStart);
}

bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display, const HandOver &handOver,
              ScanProgress &progress)
{
    const PictureName name = MakePictureName(options.saveName, options.directory);
    bool written = false;
    const ScanMode mode = options.raw ? ScanMode::LiveRaw : ScanMode::LiveHex;
    ScanBlocks(
        text, mode,
        [&](std::string_view bytes) {
            writeImage(name, bytes, display, nullptr, options.removeIncomplete);
            written = true;
            if (handOver)
                handOver();
            return false;
        },
        progress);
    return written;
}

} // namespace decode
