#pragma once
// One recording's run through the converter: its blocks, as they come from
// the stream, go through the block writer piece by piece, are judged (on
// the workers, when given), then named, written, counted and told in their
// order.

#include "Options.h"
#include "Report.h"

#include "decode/files/BlockPipeline.h"
#include "decode/files/BlockWriter.h"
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

class Recording : public decode::BlockReceiver {
public:
    Recording(const Settings &settings, std::string file, decode::VerdictCounts &written,
              decode::VerdictCounts &existing, decode::Journal &journal, decode::JudgeWorkers *workers);

    bool Begin(std::uint64_t) override;
    bool Bytes(std::string_view piece) override;
    bool Incomplete(const decode::BlockInfo &info) override;
    bool Complete(const decode::BlockInfo &info) override;
    // Before the stream waits for more: the blocks complete so far get
    // their pictures now.
    void Waiting() override { m_pipeline.Drain(); }

    // The blocks complete so far are named and told, in order; a picture
    // among them that can't be written throws WriteFailure, and the blocks
    // after it are dropped.
    void Drain() { m_pipeline.Drain(); }

    // After the last block (or a read failure): the lines about the
    // recording as a whole.
    void Finish(bool readWhole);

    std::uint64_t Blocks() const { return m_blocks; }
    std::uint64_t Incomplete() const { return m_incomplete; }
    bool AllPictures() const { return m_allPictures; }

private:
    // A block's information kept past the call that gave it, without its
    // payload's head (the head is for the verdict only, and the closed
    // block has it).
    struct Kept {
        explicit Kept(const decode::BlockInfo &from) : info(from) { info.payloadHead = {}; }
        decode::BlockInfo info;
    };

    // A complete block, judged: named, written, counted and told.
    void named(decode::ClosedBlock *closed, const decode::BlockInfo &info);
    // A block whose picture could not be written: it has its line like
    // every other block counted, then the recording's conversion ends.
    [[noreturn]] void fail(const decode::BlockInfo &info, const std::string &message);

    const Settings &m_settings;
    RecordingReport m_report;
    decode::VerdictCounts &m_written;
    decode::VerdictCounts &m_existing;
    decode::BlockWriter m_writer;
    decode::BlockPipeline m_pipeline;
    std::uint64_t m_index = 0;
    std::uint64_t m_blocks = 0;
    std::uint64_t m_incomplete = 0;
    bool m_allPictures = true;
    bool m_jpegSeen = false;
    bool m_wrongFormSeen = false;
    bool m_mixed = false;
};

} // namespace convert
