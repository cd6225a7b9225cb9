#pragma once
// Plain versions of the block scan and of the text normalization, one
// character at a time, counting positions from 1 as the scan is described.
// The optimised scanner and loader must give exactly the same results; the
// tests and the fuzz targets compare against these. The scan decodes its
// hex digits on its own, sharing nothing with the scanner's tables, so that
// a fault in those can't hide from the comparison.

#include "decode/BlockScan.h"

#include <string>
#include <string_view>
#include <vector>

using Blocks = std::vector<std::string>;

// In the fuzz build, the branches of these plain versions neither guide the
// fuzzer nor cost a coverage callback at every character.
#if defined(__clang__) && __clang_major__ >= 14
#define REFERENCE_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define REFERENCE_UNTRACED
#endif

namespace reference_detail {

REFERENCE_UNTRACED inline bool markerAt(std::string_view s, std::size_t p, char last)
{
    const char *c = s.data() + p - 1;
    return p + 4 <= s.size() && c[0] == 'C' && c[1] == 'A' && c[2] == 'M' && c[3] == '_' && c[4] == last;
}

REFERENCE_UNTRACED inline bool spaceAt(std::string_view s, std::size_t p)
{
    return p <= s.size() && s.data()[p - 1] == ' ';
}

// A digit's value: 0-9, A-F and a-f; 0 for every other character.
REFERENCE_UNTRACED inline int digitValue(char c)
{
    const std::string_view upper = "0123456789ABCDEF", lower = "0123456789abcdef";
    if (const std::size_t at = upper.find(c); at != std::string_view::npos)
        return int(at);
    if (const std::size_t at = lower.find(c); at != std::string_view::npos)
        return int(at);
    return 0;
}

// The byte a pair of digits stands for.
REFERENCE_UNTRACED inline char pairValue(char first, char second)
{
    return char(16 * digitValue(first) + digitValue(second));
}

} // namespace reference_detail

// The picture bytes of every block the scan would write, in order; the live
// modes stop after the first.
REFERENCE_UNTRACED inline Blocks referenceScan(std::string_view s, decode::ScanMode mode)
{
    const bool live = mode == decode::ScanMode::LiveHex || mode == decode::ScanMode::LiveRaw;
    const bool binary = mode == decode::ScanMode::ConvertBinary;
    const bool raw = mode == decode::ScanMode::LiveRaw;
    using reference_detail::markerAt;
    using reference_detail::pairValue;
    using reference_detail::spaceAt;
    const std::size_t L = s.size();

    Blocks blocks;
    bool inBlock = false;
    std::string rawText;
    std::string image;
    std::size_t p = 1;
    while (p < L) {
        if (markerAt(s, p, 'B')) {
            if (inBlock && !raw) {
                rawText.clear(); // the block cut short is dropped
                image.clear();
            }
            inBlock = true;
            p += 7;
            if (p > L)
                break;
        }
        if (inBlock && markerAt(s, p, 'E')) {
            inBlock = false;
            blocks.push_back(binary ? rawText : image);
            if (live)
                return blocks;
            rawText.clear();
            image.clear();
        } else if (live) {
            if (raw)
                image += s[p - 1];
            else if (inBlock && spaceAt(s, p + 2))
                image += pairValue(s[p - 1], s[p]);
        } else if (inBlock) {
            rawText += s[p - 1];
            if (!binary && spaceAt(s, p + 2))
                image += pairValue(s[p - 1], s[p]);
        }
        ++p;
    }
    return blocks;
}

// Text mode: bytes of value 0 are dropped, then every CR, LF and CR LF
// becomes CR LF.
REFERENCE_UNTRACED inline std::string referenceNormalize(std::string_view raw)
{
    std::string in;
    for (const char c : raw)
        if (c != 0)
            in += c;
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' || in[i] == '\n') {
            out += "\r\n";
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}
