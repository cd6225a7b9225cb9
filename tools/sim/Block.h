#pragma once
// How the camera puts a picture on the line: "CAM_B", CR LF, the payload,
// "CAM_E", CR LF. The payload is either the JPEG bytes themselves or hex
// text: every byte as two capital hex digits followed by a space, in lines
// of a fixed number of pairs, each line ending in CR LF right after the
// space of its last pair.

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

enum class DataForm { Hex, Raw };

inline constexpr std::size_t PairsPerLine = 32;

std::string FormatHexPayload(std::string_view bytes, std::size_t pairsPerLine = PairsPerLine);

struct Block {
    std::string bytes;            // the whole block as it goes on the line
    std::size_t payloadBegin = 0; // offset of the payload in bytes
    std::size_t payloadEnd = 0;   // offset just past it ("CAM_E" starts here)
};

Block FrameBlock(std::string_view picture, DataForm form);

} // namespace sim
