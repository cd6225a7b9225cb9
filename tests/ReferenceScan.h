#pragma once
// Plain versions of the block scan, of where its blocks stand and of the
// text normalization (with the file offset of each character), one
// character at a time, counting positions from 1 as the scan is described.
// The optimised scanner and loader must give exactly the same results; the
// tests and the fuzz targets compare against these. The scan decodes its
// hex digits on its own, sharing nothing with the scanner's tables, so that
// a fault in those can't hide from the comparison.

#include "decode/scan/BlockScan.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Where the blocks of a text stand, one position at a time: the start
// marker, and the end marker (complete) or where it was cut off.
struct Place {
    std::size_t start, end;
    bool complete;
};

REFERENCE_UNTRACED inline std::vector<Place> referencePlaces(std::string_view s)
{
    using reference_detail::markerAt;
    const std::size_t L = s.size();
    std::vector<Place> places;
    bool inBlock = false;
    std::size_t start = 0;
    std::size_t p = 1;
    while (p < L) {
        if (markerAt(s, p, 'B')) {
            if (inBlock)
                places.push_back({start, p - 1, false});
            inBlock = true;
            start = p - 1;
            p += 7;
            if (p > L)
                break;
        }
        if (inBlock && markerAt(s, p, 'E')) {
            places.push_back({start, p - 1, true});
            inBlock = false;
        }
        ++p;
    }
    if (inBlock)
        places.push_back({start, L, false});
    return places;
}

// Text mode: bytes of value 0 are dropped, then every CR, LF and CR LF
// becomes CR LF. With the text, the file offset each character of it
// stands for (both characters of a CR LF made from a lone break stand for
// that break) and the byte of the file it is (none for the half of a CR LF
// that the break lacked).
struct Normalized {
    std::string text;
    std::vector<std::uint64_t> fileOffset;
    std::vector<std::optional<std::uint64_t>> byte;
};

REFERENCE_UNTRACED inline Normalized normalizeWithOffsets(std::string_view raw)
{
    Normalized n;
    std::vector<std::size_t> kept; // offsets of the bytes that are not 0
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (raw[i] != 0)
            kept.push_back(i);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const char c = raw[kept[k]];
        if (c != '\r' && c != '\n') {
            n.text += c;
            n.fileOffset.push_back(kept[k]);
            n.byte.emplace_back(kept[k]);
            continue;
        }
        const bool pair = c == '\r' && k + 1 < kept.size() && raw[kept[k + 1]] == '\n';
        n.text += "\r\n";
        n.fileOffset.push_back(kept[k]);
        // An LF right after its CR is itself; one after bytes of value 0
        // belongs to the CR.
        n.fileOffset.push_back(pair && kept[k + 1] == kept[k] + 1 ? kept[k] + 1 : kept[k]);
        n.byte.push_back(c == '\r' ? std::optional<std::uint64_t>(kept[k]) : std::nullopt);
        n.byte.push_back(pair        ? std::optional<std::uint64_t>(kept[k + 1])
                         : c == '\n' ? std::optional<std::uint64_t>(kept[k])
                                     : std::nullopt);
        if (pair)
            ++k;
    }
    return n;
}

// The text alone.
REFERENCE_UNTRACED inline std::string referenceNormalize(std::string_view raw)
{
    return normalizeWithOffsets(raw).text;
}
