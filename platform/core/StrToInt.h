#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

// String to 32-bit integer: leading blanks, an optional sign, decimal or
// hexadecimal ("$1F", "0x1F", "0X1F"). Anything else, trailing blanks
// included, and values outside the signed 32-bit range throw EConvertError
// naming the text as given.
std::int32_t StrToInt(std::string_view text);

} // namespace platform
