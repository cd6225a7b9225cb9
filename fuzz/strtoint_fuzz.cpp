// platform::StrToInt: never crashes; plain decimal text converts exactly as
// an independent parse says (value, or failure outside the 32-bit range);
// hexadecimal text likewise; every failure is EConvertError with the German
// message naming the text as given.
#include "FuzzSupport.h"

#include "platform/core/Errors.h"
#include "platform/core/StrToInt.h"

#include <charconv>
#include <optional>

namespace {

// Leading blanks, an optional sign, then a body of digits of the base
// (decimal, or hexadecimal after "$", "0x" or "0X"), nothing else. Returns
// the value when the text has that form and the value fits in 32 bits
// signed; `wellFormed` tells whether the form was right.
std::optional<std::int64_t> independentParse(std::string_view s, bool &wellFormed)
{
    wellFormed = false;
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string_view::npos)
        return std::nullopt;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (s.substr(i, 1) == "$") {
        base = 16;
        i += 1;
    } else if (s.substr(i, 2) == "0x" || s.substr(i, 2) == "0X") {
        base = 16;
        i += 2;
    }
    const std::string_view body = s.substr(i);
    const std::string_view allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (body.empty() || body.find_first_not_of(allowed) != std::string_view::npos)
        return std::nullopt;
    wellFormed = true;
    // Leading zeros carry no value; what is left has to fit in 33 bits.
    const std::string_view digits = body.substr(std::min(body.find_first_not_of('0'), body.size()));
    if (digits.size() > 10)
        return std::nullopt;
    std::uint64_t magnitude = 0;
    if (!digits.empty()) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
        FUZZ_CHECK(ec == std::errc() && end == digits.data() + digits.size());
    }
    const std::int64_t value = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return value;
}

} // namespace

int FuzzOne(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text = fuzz::AsText(data, size);
    bool wellFormed = false;
    const std::optional<std::int64_t> expected = independentParse(text, wellFormed);
    try {
        const std::int32_t value = platform::StrToInt(text);
        FUZZ_CHECK(expected.has_value());
        FUZZ_CHECK(value == *expected);
    } catch (const platform::EConvertError &e) {
        FUZZ_CHECK(!expected.has_value());
        // what() is a C string: a byte of value 0 in the text ends it there.
        const std::string message = "'" + std::string(text) + "' ist kein gültiger Integerwert";
        FUZZ_CHECK(std::string(e.what()) == message.c_str());
    }
    // Any other exception leaves FuzzOne and ends the run as a crash.
    return 0;
}
