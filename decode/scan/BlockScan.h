#pragma once
// Finding picture blocks in a recording.
//
// A recording is a byte string; every byte is one character. A block is
// "CAM_B", two characters skipped unread, the payload, "CAM_E". The payload
// is hex text (each byte as two digits followed by a space; a pair is
// decoded wherever the character two places on is a space) or raw bytes.
//
// The scan runs in one of two variants: the conversion scan (a recording
// from disk, every block) and the live scan (the text received so far, the
// first block only). PictureFiles.h writes their blocks as pictures.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace decode {

// 16 times the digit value of the first plus that of the second. Digits
// 0-9 give 0-9, A-F and a-f give 10-15, every other character 0.
unsigned char DecodeHexPair(char first, char second);

// The scan without files, for both variants: calls `block` with the
// picture bytes of each complete block, exactly as the scan would write
// them. The conversion modes go on after a block while `block` returns
// true; the live modes end after the first block. Returns true when the
// scan ran to the end of the text, false when it ended at a block.
// LiveScan() (PictureFiles.h) and the tests' ConvertScan() are built on it.
enum class ScanMode {
    ConvertHex,    // conversion scan, hex pairs decoded
    ConvertBinary, // conversion scan, raw text of the block
    LiveHex,       // live scan, hex pairs decoded
    LiveRaw,       // live scan, every character, also before the start marker
};
using BlockSink = std::function<bool(std::string_view bytes)>;
bool ScanBlocks(std::string_view text, ScanMode mode, const BlockSink &block);

// Where the block the live scan ended at stands in the text (0-based):
// `start` at the "C" of its start marker, `end` just past the "E" of its
// end marker.
struct TextPlace {
    std::size_t start = 0;
    std::size_t end = 0;
};
using PlacedBlockSink = std::function<void(std::string_view bytes, const TextPlace &place)>;

// Where a live scan that ran to the end of a text stopped, so that the scan
// of the same text, grown at its end, goes on from there instead of from
// the start, with the same result. The caller says when the text changed
// in any other way (Reset); a text shorter than before, or a change of
// mode, starts afresh by itself. A scan that ends at a block starts afresh
// next time.
class ScanProgress {
public:
    ScanProgress();
    ~ScanProgress();
    ScanProgress(const ScanProgress &) = delete;
    ScanProgress &operator=(const ScanProgress &) = delete;

    void Reset();
    // The part of the text that the next scan need not visit again.
    std::size_t Resumable() const;
    // Where the block that the last scan was inside of when it ran to the
    // end starts (at the "C" of its start marker), as far as it took its
    // point (up to a few characters before the text's end); none when it
    // was outside a block, ended at one, or the progress was reset.
    std::optional<std::size_t> OpenBlock() const;

    struct State;

private:
    friend bool ScanBlocks(std::string_view, ScanMode, const PlacedBlockSink &, ScanProgress &);
    std::unique_ptr<State> m_state;
};

// ScanBlocks() for the live modes, going on where `progress` stopped.
bool ScanBlocks(std::string_view text, ScanMode mode, const BlockSink &block, ScanProgress &progress);

// The same, telling the block's place.
bool ScanBlocks(std::string_view text, ScanMode mode, const PlacedBlockSink &block, ScanProgress &progress);

} // namespace decode
