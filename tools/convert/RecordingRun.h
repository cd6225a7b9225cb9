#pragma once
// One recording's run through the converter: its blocks, as they come from
// the stream, go through the block writer piece by piece, are judged (on
// the workers, when given), then named, written, counted and told in their
// order.

#include "Options.h"
#include "Report.h"

#include "decode/files/BlockStreamWriter.h"
#include "decode/files/Journal.h"
#include "decode/scan/Stream.h"
#include "decode/files/Verdict.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

namespace convert {

// Ctrl+C or SIGTERM: the block being written is dropped, the summary told.
extern volatile std::sig_atomic_t g_stopSignal;

// A picture that could not be created or written, with the system's reason.
struct WriteFailure {
    std::string message;
};

class Recording : private decode::BlockTeller {
public:
    Recording(const Settings &settings, std::string file, decode::VerdictCounts &written,
              decode::VerdictCounts &existing, decode::Journal &journal, decode::JudgeWorkers *workers);

    // What the stream hands the blocks to.
    decode::BlockReceiver &Receiver() { return m_stream; }

    // The blocks complete so far are named and told, in order; a picture
    // among them that can't be written throws WriteFailure, and the blocks
    // after it are dropped.
    void Drain() { m_stream.Drain(); }

    // After the last block (or a read failure): the lines about the
    // recording as a whole.
    void Finish(bool readWhole);

    std::uint64_t Blocks() const { return m_blocks; }
    std::uint64_t Incomplete() const { return m_incomplete; }
    bool AllPictures() const { return m_allPictures; }

private:
    decode::BlockPlace PlaceOf(const decode::BlockInfo &info) override;
    // A complete block, judged: named, written, counted and told.
    void Named(const decode::BlockInfo &info, const decode::WrittenBlock &block) override;
    // A block whose picture could not be written: it has its line like
    // every other block counted, then the recording's conversion ends.
    void NameFailed(const decode::BlockInfo &info, const platform::EPlatformError &error) override;
    bool TellsIncomplete() const override { return true; }
    void Incomplete(const decode::BlockInfo &info) override;
    // Nothing is named once the list has nowhere to go.
    bool Names() const override;
    bool GoOn() const override;

    [[noreturn]] void fail(const decode::BlockInfo &info, const std::string &message);

    RecordingReport m_report;
    decode::VerdictCounts &m_written;
    decode::VerdictCounts &m_existing;
    decode::BlockStreamWriter m_stream;
    std::uint64_t m_index = 0;
    std::uint64_t m_blocks = 0;
    std::uint64_t m_incomplete = 0;
    bool m_allPictures = true;
    bool m_jpegSeen = false;
    bool m_wrongFormSeen = false;
    bool m_mixed = false;
};

} // namespace convert
