/*
 * Sorts each byte into a kind through a table and runs a two-stage check over the kinds. Feed
 * gives bytes to lead() until a digit pair with a space opens the body, then hands the rest of the
 * piece to allBody(). The state stays in the HexScan between calls, so a pair may be split across
 * pieces, and a failure is final.
 */
#include "HexText.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace decode {

const HexScan::Kind *HexScan::kinds()
{
    // Built at compile time; values not set below stay Other, so Other must remain enumerator 0.
    static constexpr auto table = [] {
        struct T {
            Kind kind[256] = {};
        } t;
        for (int c = '0'; c <= '9'; ++c)
            t.kind[c] = Digit;
        for (int c = 'A'; c <= 'F'; ++c)
            t.kind[c] = Digit;
        for (int c = 'a'; c <= 'f'; ++c)
            t.kind[c] = Digit;
        t.kind[int(' ')] = Space;
        t.kind[int('\t')] = White;
        t.kind[int('\r')] = White;
        t.kind[int('\n')] = White;
        t.kind[0] = Zero;
        return t;
    }();
    return table.kind;
}

void HexScan::lead(unsigned char c)
{
    const Kind k = kinds()[c];
    // Returning before the history is updated lets a pair, or FF D8, be recognised across zero
    // bytes: 4, 0, A, space still opens the body.
    if (k == Zero)
        return;
    if (k == Other) {
        // A raw JPEG's start is no noise before hex pairs.
        if (++m_noise > HexLeadLength || (c == 0xD8 && m_last == 0xFF))
            m_failed = true;
    } else if (k == Space && m_kind1 == Digit && m_kind2 == Digit) {
        m_body = true;
    }
    m_kind2 = m_kind1;
    m_kind1 = k;
    m_last = c;
}

bool HexScan::allBody(const unsigned char *bytes, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // A block of many megabytes in binary mode is looked through at
    // memory speed.
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i lower = _mm_set1_epi8(0x20), a = _mm_set1_epi8('a'), five = _mm_set1_epi8(5);
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        // Unsigned x <= n: min(x, n) == x.
        const __m128i d = _mm_sub_epi8(v, zero);
        // Bit 0x20 folds upper case onto lower: 'C' (0x43) becomes 0x63, less 'a' gives 2, within
        // 5. Bytes below 'a' wrap to large values and fail the unsigned test.
        const __m128i l = _mm_sub_epi8(_mm_or_si128(v, lower), a);
        const __m128i digit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d),
                                           _mm_cmpeq_epi8(_mm_min_epu8(l, five), l));
        const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        const __m128i ok = _mm_or_si128(_mm_or_si128(digit, blank), _mm_cmpeq_epi8(v, nul));
        if (_mm_movemask_epi8(ok) != 0xFFFF)
            return false;
    }
#endif
    for (; i < n; ++i)
        if (kinds()[bytes[i]] == Other)
            return false;
    return true;
}

bool IsHexText(std::string_view bytes)
{
    HexScan scan;
    // Feed's return value is not enough: it stays true while no pair has been seen, as for empty
    // input, where Result() is false.
    scan.Feed(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    return scan.Result();
}

bool PayloadIsHex(std::string_view head)
{
    return IsHexText(head.substr(0, PayloadHeadLength));
}

} // namespace decode
