#pragma once
// The scan loop and its collectors, shared by the scans over a text in
// memory (BlockScan.cpp) and the scan of a recording read in pieces
// (Stream.cpp). Internal to decode/.
//
// This is the fast path: markers are searched for with vector compares,
// hex pairs decoded through tables, 16 at a time. Its results are checked
// against the plain scan of tests/ReferenceScan.h, which goes one
// character at a time and decodes digits on its own: test_decode and
// test_stream compare the two over chosen and random texts, the fuzz target
// fuzz/scan_fuzz.cpp over whatever the fuzzer makes.

#include "ByteBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define BRAVELKO_MARKER_AVX2 1
#endif

namespace decode::scan {

// The scan visits every position p with p < L (counted from 1) unless a
// start marker's skip jumps over it. Working segment by segment, it looks
// for the next place where something other than "collect this character"
// can happen (a "CAM_B", or inside a block also a "CAM_E") and collects the
// whole run of positions before it at once. Indices below count from 0.

constexpr std::size_t npos = std::size_t(-1);
constexpr std::size_t window = 64 * 1024;

// A character as the byte value it stands for (0-255), to index a table.
inline unsigned char byteValue(char c)
{
    return static_cast<unsigned char>(c);
}

// Digit values, the first one already times 16.
struct DigitTables {
    unsigned char high[256] = {};
    unsigned char low[256] = {};
    constexpr DigitTables()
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
inline constexpr DigitTables digits;

inline char decodePair(char first, char second)
{
    return static_cast<char>(digits.high[byteValue(first)] + digits.low[byteValue(second)]);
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
    // The pair that starts at p.
    char decode(const char *p) const
    {
        std::uint16_t w;
        std::memcpy(&w, p, 2);
        return static_cast<char>(value[w]);
    }
};
inline const PairTable pairTable;

// A marker "CAM_B" (or "CAM_E") that starts at index j.
inline bool markerAt(const char *d, std::size_t n, std::size_t j, char last)
{
    return j + 5 <= n && std::memcmp(d + j, "CAM_", 4) == 0 && d[j + 4] == last;
}

inline bool markerBefore(const char *d, std::size_t k)
{
    return d[k - 3] == 'C' && d[k - 2] == 'A' && d[k - 1] == 'M';
}

#if defined(BRAVELKO_MARKER_AVX2)
// Underscores followed by "B" (or "E") 64 characters at a time, for k below
// stop - 64; returns the first marker's underscore or stop when none.
__attribute__((target("avx2"))) inline std::size_t findUnderscoreAvx2(const char *d, std::size_t k, std::size_t stop,
                                                                      bool withEnd)
{
    const __m256i under = _mm256_set1_epi8('_');
    const __m256i b = _mm256_set1_epi8('B');
    const __m256i e = _mm256_set1_epi8(withEnd ? 'E' : 'B');
    while (k + 64 <= stop) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + k));
        const __m256i n0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + k + 1));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + k + 32));
        const __m256i n1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + k + 33));
        const __m256i h0 = _mm256_and_si256(_mm256_cmpeq_epi8(v0, under),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(n0, b), _mm256_cmpeq_epi8(n0, e)));
        const __m256i h1 = _mm256_and_si256(_mm256_cmpeq_epi8(v1, under),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(n1, b), _mm256_cmpeq_epi8(n1, e)));
        std::uint64_t m = std::uint32_t(_mm256_movemask_epi8(h0))
                          | (std::uint64_t(std::uint32_t(_mm256_movemask_epi8(h1))) << 32);
        while (m) {
            const std::size_t at = k + std::size_t(__builtin_ctzll(m));
            if (markerBefore(d, at))
                return at;
            m &= m - 1;
        }
        k += 64;
    }
    return k;
}
inline bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The first index j >= from where "CAM_B" starts, or also "CAM_E" when
// withEnd is set; npos when there is none. Looks for an underscore followed
// by "B" (or "E"), which hex text never holds and binary data seldom.
// Only markers starting before `limit` count.
inline std::size_t findMarker(const char *d, std::size_t n, std::size_t from, std::size_t limit, bool withEnd)
{
    std::size_t k = from + 3;
    const std::size_t stop = std::min(n - 1, limit + 3);
    // Every character looked at (k and k + 1) lies below stop + 1 <= n.
#if defined(BRAVELKO_MARKER_AVX2)
    if (haveAvx2() && k + 64 <= stop) {
        k = findUnderscoreAvx2(d, k, stop, withEnd);
        if (k + 64 <= stop)
            return k - 3;
    }
#endif
    while (k < stop) {
        const void *hit = std::memchr(d + k, '_', stop - k);
        if (!hit)
            return npos;
        k = std::size_t(static_cast<const char *>(hit) - d);
        if (markerBefore(d, k) && (d[k + 1] == 'B' || (withEnd && d[k + 1] == 'E')))
            return k - 3;
        ++k;
    }
    return npos;
}

// Collects characters as they are: the raw text of the conversion scan's
// binary mode and the picture of the live scan's raw mode. The block is a
// view into the text: its runs are kept as the stretch from the first to
// the last character collected, less the gaps between runs (the live raw
// mode's start markers), so that a block that never ends costs no copy.
// Only block() joins a block with gaps into one string.

class RawCollector {
public:
    explicit RawCollector(std::string_view text) : m_d(text.data()) {}

    void collect(std::size_t from, std::size_t to)
    {
        if (from >= to)
            return;
        if (m_viewLength == 0) {
            m_viewBegin = from;
            m_viewLength = to - from;
            return;
        }
        const std::size_t end = m_viewBegin + m_viewLength;
        if (from != end)
            m_gaps.push_back({end, from});
        m_viewLength = to - m_viewBegin;
    }
    std::string_view block() const
    {
        if (m_gaps.empty())
            return std::string_view(m_d + m_viewBegin, m_viewLength);
        m_bytes.clear();
        std::size_t at = m_viewBegin;
        for (const Gap &gap : m_gaps) {
            m_bytes.append(m_d + at, gap.from - at);
            at = gap.to;
        }
        m_bytes.append(m_d + at, m_viewBegin + m_viewLength - at);
        return std::string_view(m_bytes.data(), m_bytes.size());
    }
    void clear()
    {
        m_viewLength = 0;
        m_gaps.clear();
        m_bytes.clear();
    }

    // For a scan that goes on later: the same text, perhaps moved and grown.
    void rebind(std::string_view text) { m_d = text.data(); }
    // The block so far is a place in the text (it always is while it is
    // collected).
    bool isView() const { return m_viewLength > 0; }
    std::size_t viewBegin() const { return m_viewBegin; }
    // The text lost its first `dropped` characters, none of the block's.
    void droppedFront(std::size_t dropped)
    {
        if (!isView())
            return;
        m_viewBegin -= dropped;
        for (Gap &gap : m_gaps) {
            gap.from -= dropped;
            gap.to -= dropped;
        }
    }
    struct Mark {
        std::size_t viewBegin, viewLength, gaps;
    };
    Mark mark() const { return {m_viewBegin, m_viewLength, m_gaps.size()}; }
    void restore(const Mark &m)
    {
        m_viewBegin = m.viewBegin;
        m_viewLength = m.viewLength;
        m_gaps.resize(m.gaps);
    }

private:
    struct Gap {
        std::size_t from, to; // left out: the characters from..to
    };
    const char *m_d;
    std::size_t m_viewBegin = 0;
    std::size_t m_viewLength = 0;
    std::vector<Gap> m_gaps;
    mutable detail::ByteBuffer m_bytes; // a block with gaps, joined
};

// Decodes a pair at every collected position whose character two places on
// is a space. Well-formed text ("XX XX XX ...") is taken up to 16 pairs at a
// time: the spaces among the 48 characters two places after the position
// are compared with a space at every third place, and the pairs before the
// first place where they differ (an extra space, a line break) are decoded
// without further tests.
class HexCollector {
public:
    explicit HexCollector(std::string_view text) : m_d(text.data()), m_n(text.size())
    {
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
                if (takeSixteen(d, q, to, o) || takePairs(d, q, to, o))
                    continue;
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
    // Spaces at 0, 3, ..., 45 of 48 characters.
    static constexpr std::uint64_t everyThird = 0x249249249249ull;
    // Spaces at 46 and 47: two more after the 16th pair's space.
    static constexpr std::uint64_t twoSpacesMore = 0xC00000000000ull;

    // The device's layout: 16 pairs from q on, before `to`, with spaces
    // exactly at every third place of the 48 characters two places on,
    // decoded in one step; q and o are moved past them. Also the end of a
    // line with two spaces more after its last pair ("XX XX   "): there
    // the last digit with the first space and the two spaces are pairs as
    // well, 18 bytes in all.
    bool takeSixteen(const char *d, std::size_t &q, std::size_t to, char *&o) const
    {
        if (q + 48 > to || q + 50 > m_n || d[q + 5] != ' ')
            return false;
#if defined(__SSE2__) || defined(_M_X64)
        const __m128i space = _mm_set1_epi8(' ');
        auto bits = [&](const char *at) {
            return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), space));
        };
        const char *p = d + q + 2;
        // Every third place a space: 0x9249 for the first 16 characters,
        // 0x4924 for the next 16, 0x2492 for the last (0xE492 with the two
        // spaces more at its end).
        if (bits(p) != 0x9249 || bits(p + 16) != 0x4924)
            return false;
        const int last = bits(p + 32);
        if (last != 0x2492)
            return last == 0xE492 && takeEighteen(d, q, o);
#else
        const std::uint64_t spaces = spaces48(d + q + 2);
        if (spaces != everyThird)
            return spaces == (everyThird | twoSpacesMore) && takeEighteen(d, q, o);
#endif
        decodeSixteen(d + q, o);
        o += 16;
        q += 48;
        return true;
    }

    // takeSixteen() for 16 pairs with two spaces more after them.
    static bool takeEighteen(const char *d, std::size_t &q, char *&o)
    {
        decodeSixteen(d + q, o);
        o[16] = pairTable.decode(d + q + 46);
        o[17] = pairTable.decode(d + q + 47);
        o += 18;
        q += 48;
        return true;
    }

    // The 16 pairs at every third place from p on.
    static void decodeSixteen(const char *p, char *o)
    {
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
        for (std::size_t k = 0; k < 16; ++k)
            o[k] = pairTable.decode(p + 3 * k);
    }

    // From q on (d[q + 2] is a space), the pairs of the longest stretch
    // before `to` in which the characters two places on hold spaces exactly
    // at every third place, at most 16 pairs and at least two; q and o are
    // moved past them. False when there are fewer.
    bool takePairs(const char *d, std::size_t &q, std::size_t to, char *&o) const
    {
        if (q + 6 > to || q + 50 > m_n || d[q + 5] != ' ')
            return false;
        const std::uint64_t differ = spaces48(d + q + 2) ^ everyThird;
        std::size_t pairs = differ ? std::size_t(countTrailingZeros(differ)) / 3 : 16;
        pairs = std::min(pairs, (to - q) / 3);
        if (pairs < 2)
            return false;
        if (q + 48 <= to) {
            // Room for 16 (the collector holds one byte per position): all
            // 16 are decoded, the ones that count kept.
            decodeSixteen(d + q, o);
        } else {
            for (std::size_t k = 0; k < pairs; ++k)
                o[k] = pairTable.decode(d + q + 3 * k);
        }
        o += pairs;
        q += 3 * pairs;
        return true;
    }

    static int countTrailingZeros(std::uint64_t v)
    {
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_ctzll(v);
#else
        int n = 0;
        while (!(v & 1)) {
            v >>= 1;
            ++n;
        }
        return n;
#endif
    }

    // One bit for each of the 48 characters at p: it is a space.
    static std::uint64_t spaces48(const char *p)
    {
#if defined(__SSE2__) || defined(_M_X64)
        const __m128i space = _mm_set1_epi8(' ');
        auto bits = [&](const char *at) {
            return std::uint64_t(std::uint32_t(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), space))));
        };
        return bits(p) | (bits(p + 16) << 16) | (bits(p + 32) << 32);
#else
        std::uint64_t m = 0;
        for (int k = 0; k < 48; ++k)
            m |= std::uint64_t(p[k] == ' ') << k;
        return m;
#endif
    }

    const char *m_d;
    std::size_t m_n;
    detail::ByteBuffer m_bytes;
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
// mode). `onEnd(collector, j)` ends a block whose end marker starts at j and
// returns whether the scan goes on. `onStart(j, cut)` is told of a start
// marker at j before its block collects anything (`cut`: it cuts the block
// before it short) and returns whether the scan goes on. Returns false when
// it ended at a block.
template <class Collector, class OnEnd, class OnStart>
bool runScan(std::string_view text, bool collectOutside, Collector &c, OnEnd &&onEnd, ScanPoint &at, std::size_t last,
             OnStart &&onStart)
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
            if (!onStart(j, inBlock)) {
                i = j;
                return stop(false);
            }
            inBlock = true;
            i = j + 7;
            if (i >= n)
                return stop(true); // the skip ran past the last character
            // The character after the skip is handled in the same pass: it
            // can end the block, otherwise it is collected, even when it
            // starts another "CAM_B".
            if (markerAt(d, n, i, 'E')) {
                ++i;
                if (!onEnd(c, i - 1))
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
        if (!onEnd(c, j))
            return stop(false);
        inBlock = false;
    }
    return stop(true);
}

// Without telling of start markers.
template <class Collector, class OnEnd>
bool runScan(std::string_view text, bool collectOutside, Collector &c, OnEnd &&onEnd, ScanPoint &at, std::size_t last)
{
    return runScan(text, collectOutside, c, std::forward<OnEnd>(onEnd), at, last,
                   [](std::size_t, bool) { return true; });
}

template <class Collector, class OnEnd>
bool runScan(std::string_view text, bool collectOutside, Collector &c, OnEnd &&onEnd)
{
    if (text.size() < 2)
        return true;
    ScanPoint at;
    return runScan(text, collectOutside, c, std::forward<OnEnd>(onEnd), at, text.size() - 1);
}

} // namespace decode::scan
