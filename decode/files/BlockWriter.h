#pragma once
// From a block to a picture file, the one way every caller takes (the
// window's conversion, the live capture, the converter): the block's bytes
// go into a nameless file as they come in (or, for a block that stays small
// and is judged on a worker, when it is judged), the file gets its name
// only when it is whole, and the picture gets its line in the journal.
//
// Memory stays flat: a block is held in memory only up to SmallBlock bytes
// (to judge it without reading it back), larger ones only in their file.

#include "PendingFile.h"
#include "PictureFiles.h"
#include "Verdict.h"

#include <cstdint>
#include <functional>
#include <memory>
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
    std::string directory; // the picture folder as the names show it; empty: the one they are resolved in
    std::string base;      // the full path names are resolved in (PictureName::base); empty: the current folder
    std::string saveName = "Kamera"; // pictures are saveName_stamp.jpg
    TakenAs takenAs = TakenAs::Raw;  // how the payload was taken, for the verdict
    Journal *journal = nullptr;      // a line per picture written, when given
    bool nameOnly = false;           // judge and name, but write nothing (a listing)
    // A block is not written when a picture of the save name that was in
    // the folder when the first such writer was made holds exactly its
    // bytes (each such picture stands for one block at most).
    bool skipExisting = false;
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
    // The journal's note to the user, besides (see Journal::TakeNote).
    std::optional<std::string> journalNote;
};

// The blocks a writer has closed and not named yet, as whoever holds them
// (BlockPipeline) lets the writer reach them when their files are made as
// they are judged, on other threads and ahead of their turn.
class BlocksAhead : public LaterClose {
public:
    // Names every closed block: a block whose file is written on the
    // writer's thread does not compete for room with the blocks before it.
    virtual void NameAll() = 0;
    // The blocks not named yet give up the files made for them (they are
    // made again when their turn comes), so that what the block being named
    // meets is what it would meet had every block been written at its end.
    // False when no file is ever made ahead of its turn (nothing to try
    // again for).
    virtual bool GiveUpFiles() = 0;

protected:
    ~BlocksAhead() = default;
};

// A block whose bytes are all written, taken out of the writer: it is
// judged (on any thread, touching nothing but itself and its file), then
// named by the writer it came from, on that writer's thread, in the order
// of the blocks.
class ClosedBlock {
public:
    ClosedBlock() = default;
    ClosedBlock(const ClosedBlock &) = delete;
    ClosedBlock &operator=(const ClosedBlock &) = delete;

    // Decides the verdict (once; later calls do nothing), making the
    // block's file first when that waits for the judging. The display sink,
    // when given, receives the rows of the same decode, and `decoded` what
    // that decode gave. A block whose file could not be made or written is
    // not judged: naming it reports the failure.
    void Judge(JpegRowSink *display = nullptr, JpegResult *decoded = nullptr);
    // A file made when the block was judged is given up, and the block is
    // to be judged again.
    void GiveUpFile();
    bool Judged() const { return m_judged; }
    const BlockVerdict &Verdict() const { return m_verdict; }

    // The bytes it keeps in memory (a small block's), for bounding what
    // the blocks waiting to be named hold.
    std::size_t MemoryBytes() const { return m_small.capacity(); }

private:
    friend class BlockWriter;
    // Makes the block's file (when not made yet) with what is held so far.
    bool MakeFile(const std::string &directory);
    // The block's file made once more, after a failure met ahead of its turn.
    void MakeFileAgain();
    PendingFile m_file;
    // Where the file of a block that stayed small is made when the block is
    // judged; empty when it is made as the bytes come in.
    std::string m_folder;
    bool m_fileWaits = false; // that file is still to be made
    int m_createError = 0;    // errno of a file that could not be made
    int m_writeError = 0;     // errno of a write that fell short
    // A small block's bytes are also kept here, so that it is judged without
    // reading it back; a larger one is judged from its file.
    std::string m_small;
    bool m_smallWhole = true;
    TakenAs m_takenAs = TakenAs::Raw;
    std::string m_payloadHead;
    bool m_judged = false;
    BlockVerdict m_verdict;
};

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
    // From now on the file of a block that stays small is made when the
    // block is judged (on whichever thread judges it); `ahead` holds the
    // closed blocks until they are named. Null: each file is made when its
    // block begins.
    void MakeFilesWhenJudged(BlocksAhead *ahead) { m_ahead = ahead; }

    // A block opens: its file is made. A file that can't be made, or a write
    // that fails later, is reported when the block is finished, so a block
    // that never ends costs no message.
    void Begin();
    // The block's next bytes. False once a write has failed: the rest is
    // dropped.
    bool Append(std::string_view bytes);
    bool IsOpen() const { return m_block != nullptr; }

    // The block is complete: judges it (the display sink, when given,
    // receives the rows of the same decode, and `decoded` what that decode
    // gave), names it with the tick count
    // of now, gives its file the name and writes its journal line. Throws
    // platform::EFCreateError when its file can't be made or named,
    // platform::EWriteError when a write fell short (their Error(), and
    // errno, the system's reason); either way nothing stays under a picture's name.
    // The same as Close(), ClosedBlock::Judge() and Name() in a row.
    WrittenBlock Finish(const BlockPlace &place, std::string_view payloadHead, JpegRowSink *display = nullptr,
                        JpegResult *decoded = nullptr);
    // The block is dropped (cut short): nothing of it stays.
    void Abandon();

    // The open block is complete: it is taken out of the writer, to be
    // judged and then named (the writer can begin the next block at once).
    // Null when no block is open.
    std::unique_ptr<ClosedBlock> Close(std::string_view payloadHead);
    // Names a closed block of this writer (judging it first when that was
    // not done), gives its file the name and writes its journal line, as
    // Finish() does; throws as Finish() does. The block's file is closed
    // afterwards.
    WrittenBlock Name(ClosedBlock &block, const BlockPlace &place);

    // A whole block at once.
    WrittenBlock Write(std::string_view bytes, const BlockPlace &place, std::string_view payloadHead,
                       JpegRowSink *display = nullptr, JpegResult *decoded = nullptr);

private:
    // The folder the pictures' files are made in, as the system finds it.
    std::string folderPath() const;
    // After a failure in naming a block: the blocks ahead give up their
    // files, and true tells that the step is worth trying once more
    // (errno is kept).
    bool giveUpFilesAhead();

    BlockWriterOptions m_options;
    std::unique_ptr<ClosedBlock> m_block; // the open block
    std::optional<std::uint32_t> m_stamp;
    GivenStamps m_given; // the stamps this writer's names took (see LinkUnderFreeName)
    BlocksAhead *m_ahead = nullptr;
};

} // namespace decode
