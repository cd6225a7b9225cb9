#pragma once
// Writing the blocks of a recording as JPEG files: the names of the
// pictures, the refusal of a name told with its reason, and the live scan
// (the text received so far): the first block only, then the hand-over to
// the live capture cycle. It lets no other event in while it runs, so the
// settings it is given stay what they were when the scan started.

#include "decode/scan/BlockScan.h"
#include "FolderView.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace decode {

// A picture file's name: [directory/]saveName "_" stamp ".jpg".
struct PictureName {
    std::string directory; // empty: the folder the name is resolved in
    std::string saveName;
    std::uint32_t stamp = 0;
    // The full path of the folder a name that is not a full path itself is
    // resolved in; empty: the process's current folder. The name as shown
    // (FileName) leaves it out; the system is given Path().
    std::string base;

    std::string FileName() const;
    std::string Path() const;
};

// A name (a file or a folder) as the system is to find it: in `base` (a
// folder's full path; empty: the current folder) unless it is a full path.
std::string ResolvedPath(const std::string &base, const std::string &name);

// Throws platform::EFCreateError for the file `fileName` that the system
// refused with `error`: the error's Error() and errno the reason, or, where the name holds what
// FAT (USB sticks, SD cards) does not allow in a name (one of : ? * " < >
// | or a name ending in a dot or a space), the reason saying so.
[[noreturn]] void ThrowCreateError(const std::string &fileName, int error);

// A name stamped with the current tick count.
PictureName MakePictureName(const std::string &saveName, const std::string &directory = {},
                            const std::string &base = {});

// Stamps taken, held as runs of consecutive stamps: the next free one is
// found in one step however many are taken.
class StampSet {
public:
    bool Contains(std::uint32_t stamp) const;
    void Add(std::uint32_t stamp) { AddRange(stamp, stamp); }
    void AddRange(std::uint32_t first, std::uint32_t last); // first <= last
    void Remove(std::uint32_t stamp);
    // The first stamp from `from` on that is not taken, going on at 0 past
    // the largest one; none when all 2^32 stamps are taken.
    std::optional<std::uint32_t> FirstFree(std::uint32_t from) const;
    std::size_t Runs() const { return m_runs.size(); }
    // Takes the run of the largest stamps out and returns its first stamp;
    // none when no stamp is taken.
    std::optional<std::uint32_t> DropLastRun();

private:
    std::map<std::uint32_t, std::uint32_t> m_runs; // first stamp -> last stamp of each run
};

// The stamp of a file name "saveName_stamp.jpg" as PictureName::FileName()
// writes it (decimal, no leading zeros); none for any other name.
std::optional<std::uint32_t> StampOfFileName(std::string_view fileName, std::string_view saveName);

// The step after a picture file is written and closed: receives the name
// actually written and the bytes it holds. The window shows the picture
// there; the converter reports it.
using DisplayStep = std::function<void(const std::string &fileName, std::string_view bytes)>;

// Writes the bytes as a picture file, then calls the display step (when
// given). The file appears whole under its name or not at all (see
// PendingFile.h): a write that falls short leaves nothing behind. A name already
// taken is never replaced: the stamp is raised to the next free one (as
// the folder view knows the folder, FolderView.h), and the file is created
// exclusively; it never gives up while a name is free. Returns the file name written. Throws
// platform::EFCreateError when the file can't be created (its Error(), and
// errno, the system's reason; when every stamp of the save name is taken, the message
// says so) and platform::EWriteError when the write falls short.
std::string WriteImageFile(const PictureName &name, std::string_view bytes, const DisplayStep &display);

// The steps of WriteImageFile() for a file written piece by piece:
// CreatePending makes the nameless file in the name's folder (throws
// platform::EFCreateError naming `name`, its Error() and errno the reason); the folder
// view's LinkUnderFreeName() (FolderView.h) then gives it its name.
void CreatePending(PendingFile &file, const PictureName &name);

struct LiveOptions {
    bool raw = false; // take every character, also before the start marker
    std::string saveName = "Kamera";
    std::string directory;
};

// Runs after the live scan has written and shown its picture.
using HandOver = std::function<void()>;

class BlockWriter;
struct BlockPlace;
struct WrittenBlock;
class JpegRowSink;
struct JpegResult;

class ClosedBlock;

// Where the live scan's picture goes: the writer, the block's place in the
// source for the journal (from its place in the text), the display sink
// for the one decode of the picture and what that decode gave, and the
// step after the file is named.
//
// `judge`, when given, takes the block once its bytes are all written and
// judges it (with the display sink and `decoded`), then runs `rest`: its
// name, journal line, `written` and the hand-over. It may do so at once,
// within the scan (returning true), or later, from the caller's thread,
// once the block is judged (returning false): `rest` keeps what it needs,
// and `written` is then given no bytes (the writer must live until then).
// Without it the block is judged at
// once.
struct LiveTarget {
    BlockWriter *writer = nullptr;
    std::function<BlockPlace(const TextPlace &place)> placeOf;
    JpegRowSink *display = nullptr;
    JpegResult *decoded = nullptr;
    std::function<void(const WrittenBlock &block, std::string_view bytes)> written;
    std::function<bool(std::shared_ptr<ClosedBlock> block, std::function<void()> rest)> judge;
};

// Scans the received text, going on where the last scan of it stopped; at
// the first end marker of a block writes the picture through the target,
// calls the hand-over and ends. Returns true when a block ended (its
// picture written, or handed to the target's `judge` to be written later).
bool LiveScan(std::string_view text, bool raw, const LiveTarget &target, const HandOver &handOver,
              ScanProgress &progress);

// The same with a writer of its own and no journal, from the text's start.
bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display, const HandOver &handOver);
// The same, going on where the last scan of this text stopped.
bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display, const HandOver &handOver,
              ScanProgress &progress);

} // namespace decode
