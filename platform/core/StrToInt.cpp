/*
 * Reads a text once from left to right: blanks, sign and base prefix in that order, then digits
 * that build an unsigned magnitude, which gets its sign last.
 */
#include "StrToInt.h"
#include "Errors.h"

#include <string>

namespace platform {

std::int32_t StrToInt(std::string_view text)
{
    auto fail = [&]() -> std::int32_t { throw EConvertError(std::string(text)); };

    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        // The length test keeps a lone "0" decimal; a bare "0x" passes it and fails below for want
        // of digits.
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return fail();

    // Accumulate the magnitude; the limit allows -2147483648.
    const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return fail();
        value = value * base + digit;
        // Checked after each digit, so value never exceeds 2147483648 before the next
        // multiplication and 64 bits can't overflow, however long the text.
        if (value > limit)
            return fail();
    }
    // Negated in 64 bits, since 2147483648 itself doesn't fit std::int32_t.
    return negative ? std::int32_t(-std::int64_t(value)) : std::int32_t(value);
}

} // namespace platform
