/*
 * Frames picture bytes between the two markers, raw or as hex text, and records where the payload
 * lies.
 */
#include "tools/sim/Block.h"

namespace sim {

std::string FormatHexPayload(std::string_view bytes, std::size_t pairsPerLine)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // Zero would divide by zero in the reserve below.
    if (pairsPerLine == 0)
        pairsPerLine = PairsPerLine;
    std::string out;
    // Three characters per byte and CR LF per line: 40 bytes at 32 pairs need 120 + 4 = 124.
    out.reserve(bytes.size() * 3 + (bytes.size() / pairsPerLine + 1) * 2);
    std::size_t inLine = 0;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
        out += ' ';
        if (++inLine == pairsPerLine) {
            out += "\r\n";
            inLine = 0;
        }
    }
    if (inLine != 0)
        out += "\r\n";
    return out;
}

Block FrameBlock(std::string_view picture, DataForm form)
{
    Block block;
    block.bytes = "CAM_B\r\n";
    block.payloadBegin = block.bytes.size();
    if (form == DataForm::Hex)
        block.bytes += FormatHexPayload(picture);
    else
        block.bytes.append(picture.data(), picture.size());
    // Taken before the end marker is added.
    block.payloadEnd = block.bytes.size();
    block.bytes += "CAM_E\r\n";
    return block;
}

} // namespace sim
