#pragma once
// Finding picture blocks in a recording and writing them as JPEG files.
//
// A recording is a byte string; every byte is one character. A block is
// "CAM_B", two characters skipped unread, the payload, "CAM_E". The payload
// is hex text (each byte as two digits followed by a space; a pair is
// decoded wherever the character two places on is a space) or raw bytes.
//
// Two scans share one loop:
// - the conversion scan (a recording from disk): one picture per block;
// - the live scan (the text received so far): the first block only, then
//   the hand-over to the live capture cycle.
// Neither lets any other event in while it runs, so the settings they are
// given stay what they were when the scan started.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace decode {

// 16 times the digit value of the first plus that of the second. Digits
// 0-9 give 0-9, A-F and a-f give 10-15, every other character 0.
unsigned char DecodeHexPair(char first, char second);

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

// Creates the picture file, writes the bytes and closes it (also when the
// write fails), then calls the display step (when given). A name already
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

struct ConvertOptions {
    bool binary = true;          // payload taken as raw bytes, not hex
    std::string saveName = "Kamera";
    std::string directory;       // where the pictures go; empty: current
};

// Writes one picture file per complete block, in the order of the blocks,
// each named afresh at its end marker. A failing write ends the scan with
// its error; pictures written before it stay.
void ConvertScan(std::string_view recording, const ConvertOptions &options, const DisplayStep &display);

struct LiveOptions {
    bool raw = false;            // take every character, also before the start marker
    std::string saveName = "Kamera";
    std::string directory;
    bool removeIncomplete = false; // a picture whose write falls short is removed, not kept
};

// The scan without files, for both variants: calls `block` with the
// picture bytes of each complete block, exactly as the scan would write
// them. The conversion modes go on after a block while `block` returns
// true; the live modes end after the first block. Returns true when the
// scan ran to the end of the text, false when it ended at a block.
// ConvertScan() and LiveScan() are built on it.
enum class ScanMode {
    ConvertHex,    // conversion scan, hex pairs decoded
    ConvertBinary, // conversion scan, raw text of the block
    LiveHex,       // live scan, hex pairs decoded
    LiveRaw,       // live scan, every character, also before the start marker
};
using BlockSink = std::function<bool(std::string_view bytes)>;
bool ScanBlocks(std::string_view text, ScanMode mode, const BlockSink &block);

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

    struct State;

private:
    friend bool ScanBlocks(std::string_view, ScanMode, const BlockSink &, ScanProgress &);
    std::unique_ptr<State> m_state;
};

// ScanBlocks() for the live modes, going on where `progress` stopped.
bool ScanBlocks(std::string_view text, ScanMode mode, const BlockSink &block, ScanProgress &progress);

// Runs after the live scan has written and shown its picture.
using HandOver = std::function<void()>;

// Scans the received text from its start; at the first end marker of a
// block writes the picture (named once, when the scan starts), calls the
// hand-over and ends. Returns true when a picture was written.
bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display,
              const HandOver &handOver);
// The same, going on where the last scan of this text stopped.
bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display,
              const HandOver &handOver, ScanProgress &progress);

} // namespace decode
