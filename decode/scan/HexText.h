#pragma once
// Whether a payload is hex text: the test the stream makes on a block's
// first payload characters to take it in its form (PayloadForm::Auto), and
// the verdict on a block's written bytes.

#include <cstddef>
#include <string_view>

namespace decode {

// Noise before the first hex pair that hex detection passes over (a
// device's XON/XOFF, a stray letter): at most this many bytes.
constexpr std::size_t HexLeadLength = 256;
// The payload's first bytes that decide its form: the lead and a line of
// pairs after it.
constexpr std::size_t PayloadHeadLength = HexLeadLength + 64;

// Whether the bytes are hex text: at least one pair of hex digits (either
// case) followed by a space, and after that pair nothing but hex digits,
// spaces, tabs, CR and LF. Bytes of value 0 are left out everywhere (as the
// hex mode leaves them out); before the first pair, up to HexLeadLength
// other bytes (noise) may stand among digits and blanks, but no JPEG start
// (FF D8): raw JPEG bytes are never hex text. Judging a whole payload or its
// first bytes.
bool IsHexText(std::string_view bytes);

// The form of a payload, decided from its first bytes (up to
// PayloadHeadLength): hex pairs when those are hex text, raw bytes
// otherwise. A head that ends inside a pair or a line break counts by what
// it holds so far.
bool PayloadIsHex(std::string_view head);

// The hex detection, fed a piece at a time: first the lead (noise and
// blanks up to the first digit pair followed by a space), then the body,
// which may hold nothing but digits, blanks and bytes of value 0.
class HexScan {
public:
    // False once the bytes can no longer be hex text.
    bool Feed(const unsigned char *bytes, std::size_t n)
    {
        std::size_t i = 0;
        for (; i < n && !m_body && !m_failed; ++i)
            lead(bytes[i]);
        if (m_body && !m_failed)
            m_failed = !allBody(bytes + i, n - i);
        return !m_failed;
    }
    bool Result() const { return m_body && !m_failed; }

private:
    enum Kind : unsigned char { Other, Digit, Space, White, Zero };

    static const Kind *kinds();
    void lead(unsigned char c);
    static bool allBody(const unsigned char *bytes, std::size_t n);

    bool m_body = false;
    bool m_failed = false;
    std::size_t m_noise = 0;
    Kind m_kind1 = Other, m_kind2 = Other; // the last two bytes other than 0, the later first
    unsigned char m_last = 0;
};

} // namespace decode
