#pragma once
// Converting a recording of any size in flat memory: the file is read in
// pieces of a fixed size, the scan's state is carried from one piece to the
// next, and each block's picture bytes are handed on as they come. The
// blocks and their bytes are exactly those of ScanBlocks() in a conversion
// mode (BlockScan.h) over the whole recording (in text mode: over the whole
// file after NormalizeText()): same blocks, same bytes, same order.
//
// Memory: one piece, a few bytes of look-ahead and the start of the block's
// payload (PayloadHeadLength characters), whatever the size of the file or
// of a block. Offsets and lengths are 64-bit throughout.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace decode {

// How the payload of a block is taken.
enum class PayloadForm {
    Hex,    // text mode: line breaks made CR LF, bytes of value 0 dropped, hex pairs decoded
    Binary, // the payload's bytes as they are
    // Per block, from the first payload characters (up to PayloadHeadLength,
    // fewer when the block ends before; see PayloadIsHex() in HexText.h):
    // hex pairs are decoded, raw bytes (a JPEG) taken as they are. The file
    // is read as it is stored, without the text mode's changes.
    Auto,
};

// One block of the recording. All offsets are of the file as stored
// (0-based): in hex mode those of the raw file, before its line breaks and
// bytes of value 0 were changed.
struct BlockInfo {
    std::uint64_t start = 0;         // offset of the "C" of "CAM_B"
    std::uint64_t end = 0;           // offset just past the "E" of "CAM_E"; for an
                                     // incomplete block where it was cut off: the
                                     // offset of the new "CAM_B" or the file's size
    std::uint64_t payloadLength = 0; // bytes stored from the one past the two
                                     // skipped characters after "CAM_B" to the end
                                     // marker (or the cut); in hex mode bytes of
                                     // value 0 right after the skip not counted; 0
                                     // when the skip runs past the cut
    bool complete = true;            // false: cut short by a new start marker, or no
                                     // end marker before the end of the file
    bool hex = false;                // the payload was decoded as hex pairs (Hex, or
                                     // Auto deciding so)
    // The first payload characters (up to PayloadHeadLength, as scanned:
    // after the text mode's changes), for judging which form the payload
    // has. Valid only during the call.
    std::string_view payloadHead;
};

// Told of every block in order, as its bytes come in. Every call returns
// whether the stream goes on: false stops it, StreamBlocks() then returns
// without reading further.
class BlockReceiver {
public:
    virtual ~BlockReceiver() = default;
    // A start marker opens a block at file offset `start` ("C" of "CAM_B").
    virtual bool Begin(std::uint64_t start) = 0;
    // The next picture bytes of the open block, in order: hex pairs decoded
    // (hex mode, or Auto deciding so), the payload's bytes as they are
    // otherwise. Valid only during the call. Pieces may be of any size, also
    // empty.
    virtual bool Bytes(std::string_view piece) = 0;
    // The open block ended at its end marker; `info` as BlockInfo says
    // (complete = true, payloadHead valid during the call).
    virtual bool Complete(const BlockInfo &info) = 0;
    // The open block was cut short (a new start marker, or the end of the
    // file): what Bytes() gave for it is to be dropped. Called for every such
    // block, whatever StreamOptions::reportIncomplete says (it only tells the
    // receiver whether the caller wants to hear of them).
    virtual bool Incomplete(const BlockInfo &info) = 0;
    // The stream is about to read from a source that may keep it waiting (a
    // pipe, a terminal, a device; not a regular file): what the receiver
    // holds back of the blocks so far is to be done now, not when more
    // comes.
    virtual void Waiting() {}
};

// The whole block at once: called for every block in order, for a complete
// block with its picture bytes (exactly what ScanBlocks() gives for it),
// for an incomplete one with empty bytes (only when
// StreamOptions::reportIncomplete is set). The bytes are valid only during
// the call. Returning false stops the stream, as a receiver's false does.
using StreamSink = std::function<bool(const BlockInfo &info, std::string_view bytes)>;

struct StreamOptions {
    PayloadForm form = PayloadForm::Binary;
    bool reportIncomplete = false; // also hand over blocks cut short (with empty bytes)
    // Hex mode: the text is scanned as it stands, without the text mode's
    // changes (a text already loaded, whose line breaks were made CR LF
    // then, scanned exactly as the live scan sees it). Offsets are then
    // those of the text.
    bool textAsIs = false;
    // Set by a signal handler: a read interrupted by a signal (one without
    // SA_RESTART) ends the stream when it is set.
    const volatile std::sig_atomic_t *stop = nullptr;
    std::size_t pieceSize = std::size_t(1) << 20; // bytes per read; any size from 1 works
};

// What StreamBlocks() went through.
struct StreamResult {
    std::uint64_t fileSize = 0;   // bytes read (the whole file unless stopped by the sink)
    std::uint64_t complete = 0;   // complete blocks handed over
    std::uint64_t incomplete = 0; // incomplete blocks found (handed over or not)
    bool stopped = false;         // the receiver (or sink) returned false
};

// Reads the file in pieces of options.pieceSize and tells `receiver` of
// each block and its bytes as they come. Throws platform::EFOpenError when the
// file can't be opened (a directory neither; its Error(), and errno, the
// system's reason, EISDIR for a directory); a read that fails throws
// platform::EFReadError (naming the file and the system's reason) after the
// blocks before the failure were handed over (the block open then is told
// Incomplete). Exceptions thrown by the receiver pass through unchanged.
StreamResult StreamBlocks(const std::string &fileName, const StreamOptions &options, BlockReceiver &receiver);

// The same over bytes already in memory (a file's bytes as stored), taken
// in pieces of options.pieceSize as if read from a file.
StreamResult StreamMemory(std::string_view recording, const StreamOptions &options, BlockReceiver &receiver);

// The same, each block handed to `block` whole as soon as it is complete
// (its bytes collected in memory).
StreamResult StreamBlocks(const std::string &fileName, const StreamOptions &options, const StreamSink &block);
StreamResult StreamMemory(std::string_view recording, const StreamOptions &options, const StreamSink &block);

} // namespace decode
