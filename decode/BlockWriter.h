#pragma once
// From a block to a picture file, the one way every caller takes (the
// window's conversion, the live capture, the converter): the block's bytes
// go into a nameless file as they come in, the block is judged from there,
// the file gets its name only when it is whole, and the picture gets its
// line in the journal.
//
// Memory stays flat: a block is held in memory only up to SmallBlock bytes
// (to judge it without reading it back), larger ones only in their file.

#include "PendingFile.h"
#include "Verdict.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace decode {

class Journal;
class JpegRowSink;
struct JpegResult;

// Where a block came from, for its journal line.
struct BlockPlace {
    std::string source;                 // the capture file or the recording
    std::optional<std::uint64_t> start; // offsets of the block in the source,
    std::optional<std::uint64_t> end;   // where known ("C" of "CAM_B" .. past "CAM_E")
};

struct BlockWriterOptions {
    std::string directory;           // the picture folder; empty: the current one
    std::string saveName = "Kamera"; // pictures are saveName_stamp.jpg
    TakenAs takenAs = TakenAs::Raw;  // how the payload was taken, for the verdict
    Journal *journal = nullptr;      // a line per picture written, when given
    bool nameOnly = false;           // judge and name, but write nothing (a listing)
};

// What became of a block.
struct WrittenBlock {
    std::string fileName; // the picture's name (with the folder as given)
    std::uint64_t size = 0;
    BlockVerdict verdict;
    bool existing = false; // a picture already there holds these bytes; nothing written
    bool written = false;  // a file was given the name
    // The journal line could not be written; `journalMessage` is set for the
    // first failure of a run of them.
    bool journalFailed = false;
    std::optional<std::string> journalMessage;
};

// The bytes written for the block so far, for reading back.
struct BlockContent {
    int fd = -1; // read with pread
    std::uint64_t size = 0;
};

// Looks for a picture already in the folder that holds exactly the
// block's bytes; returns its name, or empty when there is none.
using ExistingPicture = std::function<std::string(const BlockContent &content)>;

class BlockWriter {
public:
    static constexpr std::size_t SmallBlock = std::size_t(1) << 20;

    explicit BlockWriter(BlockWriterOptions options);
    ~BlockWriter();
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    const BlockWriterOptions &Options() const { return m_options; }
    void SetTakenAs(TakenAs takenAs) { m_options.takenAs = takenAs; }
    // The pictures from now on are named with the tick count of now, not
    // of their end (the live scan names its picture when it starts).
    void StampNow();

    // A block opens: its file is made. A file that can't be made, or a write
    // that fails later, is reported when the block is finished, so a block
    // that never ends costs no message.
    void Begin();
    // The block's next bytes. False once a write has failed: the rest is
    // dropped.
    bool Append(std::string_view bytes);
    bool IsOpen() const { return m_open; }

    // The block is complete: judges it (the display sink, when given,
    // receives the rows of the same decode, and `decoded` what that decode
    // gave), names it with the tick count
    // of now, gives its file the name and writes its journal line. Throws
    // platform::EFCreateError when its file can't be made or named,
    // platform::EWriteError when a write fell short (errno is the system's
    // reason); either way nothing stays under a picture's name.
    WrittenBlock Finish(const BlockPlace &place, std::string_view payloadHead, JpegRowSink *display = nullptr,
                        const ExistingPicture &existing = {}, JpegResult *decoded = nullptr);
    // The block is dropped (cut short): nothing of it stays.
    void Abandon();

    // A whole block at once.
    WrittenBlock Write(std::string_view bytes, const BlockPlace &place, std::string_view payloadHead,
                       JpegRowSink *display = nullptr, JpegResult *decoded = nullptr);

private:
    BlockWriterOptions m_options;
    PendingFile m_file;
    bool m_open = false;
    int m_createError = 0; // errno of a file that could not be made
    int m_writeError = 0;  // errno of a write that fell short
    std::optional<std::uint32_t> m_stamp;
    // A small block's bytes are also kept here, so that it is judged without
    // reading it back; a larger one is judged from its file.
    std::string m_small;
    bool m_smallWhole = true;
};

} // namespace decode
