/*
 * Turns a byte string into a quoted JSON string in one pass, escaping what JSON forbids and
 * copying valid UTF-8 sequences whole.
 */
#include "Json.h"

#include "decode/Utf8.h"

namespace convert {

std::string json(std::string_view s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            static constexpr char digits[] = "0123456789abcdef";
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 15];
            }
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            const std::size_t n = decode::Utf8SequenceLength(s.substr(i));
            if (n) {
                out.append(s.substr(i, n));
                i += n;
            } else {
                // Only one byte is passed over, so the next one is tried as the start of a
                // sequence again.
                out += "\xEF\xBF\xBD";
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace convert
