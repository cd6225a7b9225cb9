#pragma once
// The text mode's changes to a recording: bytes of value 0 dropped, every
// CR, LF and CR LF made CR LF. NormalizeText() makes them over a whole
// text, NormalizePiece() over a text that comes in pieces, with the same
// result; all but NormalizeText() is internal to decode/.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace decode {

// Text mode: bytes of value 0 are dropped (line noise; every other byte
// stays), and every CR, LF and CR LF of what is left becomes CR LF (LF CR
// counts as two breaks).
std::string NormalizeText(std::string_view bytes);

} // namespace decode

namespace decode::text {

// The first byte that the text mode has to change (a byte of value 0, a
// line break that is not CR LF, a CR as the last character); the text's end
// when there is none.
const char *FindOddByte(std::string_view text);

// The text with the changes made, from its first odd byte `odd` (as
// FindOddByte() finds it) on; the bytes before it are taken as they are.
std::string WithCrLf(std::string_view text, const char *odd);

// The text with the changes made; the text itself when nothing changes.
std::string Normalized(std::string text);

// The bytes the text mode looks at among 64 characters, one bit each (bit
// k: the character at k).
struct Breaks64 {
    std::uint64_t cr = 0, lf = 0, zero = 0;
};

inline Breaks64 BreaksIn64(const char *p)
{
    Breaks64 b;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    auto bits = [](__m128i hit) { return std::uint64_t(std::uint32_t(_mm_movemask_epi8(hit))); };
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        b.cr |= bits(_mm_cmpeq_epi8(v, cr)) << (16 * k);
        b.lf |= bits(_mm_cmpeq_epi8(v, lf)) << (16 * k);
        b.zero |= bits(_mm_cmpeq_epi8(v, zero)) << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k) {
        b.cr |= std::uint64_t(p[k] == '\r') << k;
        b.lf |= std::uint64_t(p[k] == '\n') << k;
        b.zero |= std::uint64_t(p[k] == 0) << k;
    }
#endif
    return b;
}

// For the `chunks` stretches of 64 characters from p on, as long as they
// hold no CR and no byte of value 0: the bits of their LFs into lf[].
// Returns how many stretches it took (fewer at the first with a CR or a 0).
std::size_t LineFeeds64(const char *p, std::size_t chunks, std::uint64_t *lf);

// Whether the hex scan may take the text with its line breaks as they are,
// LF alone, instead of made CR LF, and decode the same pairs: it holds no
// CR and no byte of value 0, no LF is followed by a space (only there would
// a pair be decoded across the break that CR LF gives otherwise) and it does
// not end with an LF (whose next character is not known yet). It holds no
// underscore either, so no marker lies in it, whose skipped characters and
// payload head would be others without the CRs.
bool BareLineFeeds(const char *p, std::size_t len);

// The index of the lowest bit set in v (not 0).
inline int LowestBit(std::uint64_t v)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(v);
#else
    int n = 0;
    for (; !(v & 1); v >>= 1)
        ++n;
    return n;
#endif
}

// The bytes the text mode looks at (CR, LF, 0) in a text, 64 characters at
// a time, one bit each; the positions are asked for in rising order.
class BreakFinder {
public:
    BreakFinder(const char *s, std::size_t len) : m_s(s), m_len(len) {}

    // The first index >= q of a CR, LF or byte of value 0; len when none.
    std::size_t next(std::size_t q)
    {
        while (q < m_len) {
            const std::size_t chunk = q & ~std::size_t(63);
            if (chunk != m_chunk) {
                m_chunk = chunk;
                m_bits = bits(chunk);
            }
            const std::uint64_t m = m_bits & (~std::uint64_t(0) << (q - chunk));
            if (m)
                return chunk + std::size_t(LowestBit(m));
            q = chunk + 64;
        }
        return m_len;
    }

private:
    std::uint64_t bits(std::size_t chunk) const
    {
        const char *p = m_s + chunk;
        if (chunk + 64 <= m_len) {
            const Breaks64 b = BreaksIn64(p);
            return b.cr | b.lf | b.zero;
        }
        std::uint64_t m = 0;
        for (std::size_t k = 0; k < m_len - chunk; ++k)
            if (p[k] == '\r' || p[k] == '\n' || p[k] == 0)
                m |= std::uint64_t(1) << k;
        return m;
    }

    const char *m_s;
    std::size_t m_len;
    std::size_t m_chunk = ~std::size_t(0);
    std::uint64_t m_bits = 0;
};

// The text mode's changes over a text that comes in pieces, exactly as
// NormalizeText() makes them over the whole: bytes of value 0 dropped, every
// CR, LF and CR LF made CR LF, a CR and an LF with only bytes of value 0
// between them one break, also when a piece ends between them. `afterCr`
// carries from one piece to the next: the last character was a CR, already
// made CR LF. `out` is told, with indices into the piece:
//   run(p, n, q)    the n characters at p (index q) stay as they are
//   lineBreak(k)    the break at k becomes CR LF
//   afterCr(q, lf)  the first byte after such a CR that is not 0 is at q;
//                   `lf`: it is the CR's LF, dropped
// A run holds no byte that changes: a CR LF inside it stays as it is.
template <class Out>
void NormalizePiece(const char *s, std::size_t len, bool &afterCr, Out &out)
{
    BreakFinder breaks(s, len);
    // Past the bytes of value 0 from q on, eight at a time.
    auto pastZeros = [&](std::size_t q) {
        for (std::uint64_t w; q + 8 <= len && (std::memcpy(&w, s + q, 8), w == 0);)
            q += 8;
        while (q < len && s[q] == 0)
            ++q;
        return q;
    };
    std::size_t q = 0;
    while (q < len) {
        if (afterCr) {
            q = pastZeros(q);
            if (q == len)
                break;
            const bool lf = s[q] == '\n';
            out.afterCr(q, lf);
            afterCr = false;
            q += lf ? 1 : 0;
            continue;
        }
        // The first byte from q on that changes: a CR LF stays.
        std::size_t k = breaks.next(q);
        while (k + 1 < len && s[k] == '\r' && s[k + 1] == '\n')
            k = breaks.next(k + 2);
        if (k > q)
            out.run(s + q, k - q, q);
        if (k == len)
            break;
        if (s[k] == 0) {
            q = pastZeros(k + 1);
            continue;
        }
        out.lineBreak(k);
        afterCr = s[k] == '\r';
        q = k + 1;
    }
}

} // namespace decode::text
