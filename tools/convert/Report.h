#pragma once
// What the converter tells: a line per block and per recording, on the
// terminal or as JSON objects (--json), and the summary at the end.
//
// Standard output that can't be written (a closed pipe, a full disk behind
// a redirection) is told once; the pictures are written all the same. A
// listing, which writes nothing else, ends there without a word. A write
// that a signal interrupts is no failure: it goes on where it stopped.

#include "Options.h"

#include "decode/scan/Stream.h"
#include "decode/files/Verdict.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace convert {

// Set while a listing (without --json) is told: a reader that goes away
// ends it.
extern bool g_listing;
// The listing's reader went away.
extern bool g_listClosed;

// A line on standard output.
void say(const std::string &line);
// An error on standard error, after what standard output holds so far.
void complain(const std::string &message);
// "Datei NAME kann nicht …" as "NAME: kann nicht …": the file is named
// once, in front, as the other messages name it.
std::string namedOnce(const std::string &file, const std::string &message);
// "1 Block", "2 Blöcke".
std::string count(std::uint64_t n, const char *one, const char *many);

// The lines about one recording and its blocks.
class RecordingReport {
public:
    RecordingReport(const Settings &settings, std::string file) : m_settings(settings), m_file(std::move(file)) {}
    const std::string &File() const { return m_file; }

    // A block cut short, the `index`th of the recording (from 1).
    void Incomplete(std::uint64_t index, const decode::BlockInfo &info) const;
    // A complete block: the name of its picture (`existing`: a picture
    // already there holds its bytes), its size and verdict, and the option
    // that converts it (`hint`, when it is in the other form).
    void Block(std::uint64_t index, const decode::BlockInfo &info, std::uint64_t size, const decode::BlockVerdict &v,
               const char *hint, const std::string &name, bool existing) const;
    // A block whose picture could not be written (JSON only; the message
    // goes to standard error where the conversion ends).
    void Unwritten(std::uint64_t index, const decode::BlockInfo &info, const std::string &message) const;
    // After the last block (or a read failure): the recording as a whole.
    void Whole(bool readWhole, std::uint64_t blocks, std::uint64_t incomplete, bool mixed) const;

private:
    const Settings &m_settings;
    std::string m_file;
};

// What the run converted, over all recordings.
struct Totals {
    std::uint64_t recordings = 0; // opened and (at least in part) read
    std::uint64_t blocks = 0;
    std::uint64_t incomplete = 0;
    decode::VerdictCounts written, existing;
};

// The summary line; `stopSignal` is the signal that stopped the run (0:
// none).
void TellSummary(const Settings &settings, const Totals &totals, int status, int stopSignal);

// Writes out what standard output still holds and tells a stop; returns
// the exit status: a failure when the output could not be written, 128 and
// the signal's number when `stop` was set meanwhile, also after the
// summary was told (`stopSignal`: the signal the summary was told with).
int EndOutput(int status, int stopSignal, const volatile std::sig_atomic_t &stop);

} // namespace convert
