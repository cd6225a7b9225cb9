#pragma once
// Well-formed UTF-8, for texts made of bytes (file names) that go where
// only UTF-8 may stand: the journal, JSON.

#include <cstddef>
#include <string_view>

namespace decode {

// The length of the well-formed UTF-8 sequence at the start of `s` (one
// for an ASCII byte), or 0 when none begins there: a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate, a code point
// past U+10FFFF.
inline std::size_t Utf8SequenceLength(std::string_view s)
{
    if (s.empty())
        return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80)
        return 1;
    const std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || s.size() < n)
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80)
            return 0;
    const auto c1 = static_cast<unsigned char>(s[1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return 0;
    return n;
}

} // namespace decode
