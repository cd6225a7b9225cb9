#include "TextMode.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace decode {

namespace {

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

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// skipRegular() 64 characters at a time in two 32-character compares.
__attribute__((target("avx2"))) const char *skipRegularAvx2(const char *p, const char *end)
{
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    std::uint64_t carry = 0; // a CR as the last character of the previous stretch
    while (end - p >= 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        const std::uint64_t crBits = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, cr)))
                                     | std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, cr))))
                                           << 32;
        const std::uint64_t lfBits = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, lf)))
                                     | std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, lf))))
                                           << 32;
        const bool nul = !_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, zero), _mm256_cmpeq_epi8(v1, zero)),
                                             _mm256_set1_epi8(-1));
        if (nul || ((crBits << 1) | carry) != lfBits)
            return carry ? p - 1 : p;
        carry = crBits >> 63;
        p += 64;
    }
    return carry ? p - 1 : p;
}
#define BRAVELKO_TEXT_AVX2 1
#endif

#if defined(BRAVELKO_TEXT_AVX2)
__attribute__((target("avx2"))) std::size_t lineFeedsAvx2(const char *p, std::size_t chunks, std::uint64_t *lf)
{
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i nl = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    for (std::size_t k = 0; k < chunks; ++k, p += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        const __m256i other = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v0, zero)),
                                              _mm256_or_si256(_mm256_cmpeq_epi8(v1, cr), _mm256_cmpeq_epi8(v1, zero)));
        if (!_mm256_testz_si256(other, other))
            return k;
        lf[k] = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, nl)))
                | std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, nl)))) << 32;
    }
    return chunks;
}
#endif

#if defined(BRAVELKO_TEXT_AVX2)
// BareLineFeeds() for the 64-character stretches before len - 64 (each
// stretch's look at the character after it stays inside the text); returns
// where the rest is to be looked at, or nullptr at a character that rules
// the text out.
__attribute__((target("avx2"))) const char *bareLineFeedsAvx2(const char *p, const char *end)
{
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i nl = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    const __m256i under = _mm256_set1_epi8('_');
    const __m256i space = _mm256_set1_epi8(' ');
    while (end - p > 64) {
        __m256i hit = _mm256_setzero_si256();
        for (int half = 0; half < 2; ++half) {
            const char *at = p + 32 * half;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1));
            hit = _mm256_or_si256(hit, _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, zero)));
            hit = _mm256_or_si256(
                hit, _mm256_or_si256(_mm256_cmpeq_epi8(v, under),
                                     _mm256_and_si256(_mm256_cmpeq_epi8(v, nl), _mm256_cmpeq_epi8(next, space))));
        }
        if (!_mm256_testz_si256(hit, hit))
            return nullptr;
        p += 64;
    }
    return p;
}
#endif

// Skips 64-character stretches that hold no byte of value 0 and whose
// line breaks are all CR LF; returns where a closer look has to start (a
// pending CR at a stretch's end is left for that look).
const char *skipRegular(const char *p, const char *end)
{
#if defined(BRAVELKO_TEXT_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return skipRegularAvx2(p, end);
#endif
    std::uint64_t carry = 0; // a CR as the last character of the previous stretch
    while (end - p >= 64) {
        const text::Breaks64 b = text::BreaksIn64(p);
        if (b.zero || ((b.cr << 1) | carry) != b.lf)
            return carry ? p - 1 : p;
        carry = b.cr >> 63;
        p += 64;
    }
    return carry ? p - 1 : p;
}

// The first byte of the text that text mode has to change: a byte of value
// 0 or a line break that is not CR LF; the text's end when there is none.
const char *firstOddByte(std::string_view text)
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

} // namespace

namespace text {

std::size_t LineFeeds64(const char *p, std::size_t chunks, std::uint64_t *lf)
{
#if defined(BRAVELKO_TEXT_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return lineFeedsAvx2(p, chunks, lf);
#endif
    for (std::size_t k = 0; k < chunks; ++k, p += 64) {
        const Breaks64 b = BreaksIn64(p);
        if (b.cr || b.zero)
            return k;
        lf[k] = b.lf;
    }
    return chunks;
}

bool BareLineFeeds(const char *p, std::size_t len)
{
    const char *end = p + len;
    if (len == 0 || end[-1] == '\n')
        return false;
#if defined(BRAVELKO_TEXT_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !(p = bareLineFeedsAvx2(p, end)))
        return false;
#endif
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    const __m128i under = _mm_set1_epi8('_');
    const __m128i space = _mm_set1_epi8(' ');
    for (; end - p > 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, zero)),
            _mm_or_si128(_mm_cmpeq_epi8(v, under), _mm_and_si128(_mm_cmpeq_epi8(v, nl), _mm_cmpeq_epi8(next, space))));
        if (_mm_movemask_epi8(hit))
            return false;
    }
#endif
    for (; p < end; ++p)
        if (*p == '\r' || *p == 0 || *p == '_' || (*p == '\n' && p[1] == ' '))
            return false;
    return true;
}

const char *FindOddByte(std::string_view text)
{
    return firstOddByte(text);
}

std::string WithCrLf(std::string_view text, const char *odd)
{
    return withCrLf(text, odd);
}

std::string Normalized(std::string text)
{
    const char *p = firstOddByte(text);
    // Most recordings already break their lines with CR LF and hold no
    // byte of value 0: then the text stays as it is.
    if (p == text.data() + text.size())
        return text;
    return withCrLf(text, p);
}

} // namespace text

std::string NormalizeText(std::string_view bytes)
{
    return text::Normalized(std::string(bytes));
}

} // namespace decode
