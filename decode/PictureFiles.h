#pragma once
// Writing the blocks of a recording as JPEG files: the names of the
// pictures, the file written without ever replacing one, and the two scans
// that write them.
//
// - the conversion scan (a recording from disk): one picture per block;
// - the live scan (the text received so far): the first block only, then
//   the hand-over to the live capture cycle.
// Neither lets any other event in while it runs, so the settings they are
// given stay what they were when the scan started.

#include "BlockScan.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace decode {

// A picture file's name: [directory/]saveName "_" stamp ".jpg".
struct PictureName {
    std::string directory; // empty: the current directory
    std::string saveName;
    std::uint32_t stamp = 0;

    std::string FileName() const;
};

// A name stamped with the current tick count.
PictureName MakePictureName(const std::string &saveName, const std::string &directory = {});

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
// taken is never replaced: the stamp is raised to the next free one, and
// the file is created exclusively. The taken stamps of a folder and save
// name are read from the folder once and then kept up to date (read again
// when another program changed the folder), so finding the free name costs
// the same however many pictures the folder holds; it never gives up while
// a name is free. Returns the file name written. Throws
// platform::EFCreateError when the file can't be created (errno is the
// system's reason; when every stamp of the save name is taken, the message
// says so) and platform::EWriteError when the write falls short.
std::string WriteImageFile(const PictureName &name, std::string_view bytes, const DisplayStep &display);

class PendingFile;

// The steps of WriteImageFile() for a file written piece by piece.
// CreatePending makes the nameless file in the name's folder (throws
// platform::EFCreateError naming `name`, errno the reason);
// LinkUnderFreeName gives it the first free name from name.stamp on and
// returns it (throws platform::EFCreateError as WriteImageFile does).
// `given` (when given) is the caller's own record of the stamps its names
// took, from where its searches started to the last name it got: a search
// that starts among them needn't ask the folder whether the stamp it
// starts from is still taken (a folder emptied while one caller writes is
// found by the next caller; until then its pictures get later stamps than
// they could).
struct GivenStamps {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool any = false;
};
void CreatePending(PendingFile &file, const PictureName &name);

// The folder the pictures of a save name go into (with its closing slash;
// empty: the current one), a folder of the save name's own included: where
// their nameless files are made, so that linking stays within one file
// system.
std::string PictureFolder(const std::string &directory, const std::string &saveName);
std::string LinkUnderFreeName(PendingFile &file, const PictureName &name, GivenStamps *given = nullptr);

// The name the next picture would get, taken as if written: what the
// conversion tells without writing.
std::string ReserveFreeName(const PictureName &name);

struct ConvertOptions {
    bool binary = true; // payload taken as raw bytes, not hex
    std::string saveName = "Kamera";
    std::string directory; // where the pictures go; empty: current
};

// Writes one picture file per complete block through the block writer
// (BlockWriter.h), in the order of the blocks, each named afresh at its end
// marker. A failing write ends the scan with its error; pictures written
// before it stay. The whole text in memory, no journal: the form the tests
// and the fuzzer check the programs' streaming conversion against.
void ConvertScan(std::string_view recording, const ConvertOptions &options, const DisplayStep &display);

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

// Where the live scan's picture goes: the writer, the block's place in the
// source for the journal (from its place in the text), the display sink
// for the one decode of the picture and what that decode gave, and the
// step after the file is named.
struct LiveTarget {
    BlockWriter *writer = nullptr;
    std::function<BlockPlace(const TextPlace &place)> placeOf;
    JpegRowSink *display = nullptr;
    JpegResult *decoded = nullptr;
    std::function<void(const WrittenBlock &block, std::string_view bytes)> written;
};

// Scans the received text, going on where the last scan of it stopped; at
// the first end marker of a block writes the picture through the target,
// calls the hand-over and ends. Returns true when a picture was written.
bool LiveScan(std::string_view text, bool raw, const LiveTarget &target, const HandOver &handOver,
              ScanProgress &progress);

// The same with a writer of its own and no journal, from the text's start.
bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display, const HandOver &handOver);
// The same, going on where the last scan of this text stopped.
bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display, const HandOver &handOver,
              ScanProgress &progress);

} // namespace decode
