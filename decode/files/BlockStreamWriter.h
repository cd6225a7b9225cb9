#pragma once
// From the stream to the block writer, the one way the converter and the
// window's conversion take: each block's bytes go into the block writer
// piece by piece as the stream hands them over, complete blocks are judged
// (on the workers, when given), and then named, written and told in their
// order on the caller's thread. What is told of a block is the caller's
// (BlockTeller).

#include "BlockPipeline.h"
#include "BlockWriter.h"

#include "decode/scan/Stream.h"

#include <cstdint>
#include <string_view>

namespace platform {
class EPlatformError;
}

namespace decode {

// What the caller does with the blocks; called on the caller's thread, in
// the order of the blocks.
class BlockTeller {
public:
    // Where the block came from, for its journal line.
    virtual BlockPlace PlaceOf(const BlockInfo &info) = 0;
    // A complete block, named and written.
    virtual void Named(const BlockInfo &info, const WrittenBlock &block) = 0;
    // Naming a complete block threw `error` (its file could not be made or
    // written; its Error() the system's reason). Returning lets the error pass
    // on; the teller may throw one of its own instead.
    virtual void NameFailed(const BlockInfo &, const platform::EPlatformError &) {}
    // Incomplete blocks are told, in their place among the complete ones.
    virtual bool TellsIncomplete() const { return false; }
    virtual void Incomplete(const BlockInfo &) {}
    // False: the blocks still waiting are neither named nor told (nothing
    // would hear of them); their files are dropped.
    virtual bool Names() const { return true; }
    // Whether the stream goes on, asked at the end of each of its calls.
    virtual bool GoOn() const { return true; }

protected:
    ~BlockTeller() = default;
};

class BlockStreamWriter : public BlockReceiver {
public:
    // The blocks are judged on the workers (when given; otherwise each at
    // its end marker) and named and told here.
    BlockStreamWriter(BlockWriterOptions options, BlockTeller &teller, JudgeWorkers *workers);

    bool Begin(std::uint64_t start) override;
    bool Bytes(std::string_view piece) override;
    bool Incomplete(const BlockInfo &info) override;
    bool Complete(const BlockInfo &info) override;
    // Before the stream waits for more: the blocks complete so far get
    // their pictures now.
    void Waiting() override { m_pipeline.Drain(); }

    // The blocks complete so far are named and told, in order, waiting for
    // their verdicts (the thread handles nothing else meanwhile). A block
    // whose naming throws ends it: the blocks after it are dropped.
    void Drain() { m_pipeline.Drain(); }
    // The open block and every block not named yet are dropped: nothing of
    // them stays.
    void Drop();

private:
    // A block's information kept past the call that gave it, without its
    // payload's head (the head is for the verdict only, and the closed
    // block has it).
    struct Kept {
        explicit Kept(const BlockInfo &from) : info(from) { info.payloadHead = {}; }
        BlockInfo info;
    };

    // A complete block, judged: named, written and told.
    void named(ClosedBlock *closed, const BlockInfo &info);

    BlockTeller &m_teller;
    BlockWriter m_writer;
    BlockPipeline m_pipeline;
};

} // namespace decode
