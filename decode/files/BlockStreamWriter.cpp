/*
 * Passes each block's bytes to the writer, then queues its naming and telling as a pipeline step.
 * Later calls run waiting steps, so an error in naming one block can surface from another's Begin
 * or Complete.
 */
#include "BlockStreamWriter.h"

#include "platform/core/Errors.h"

#include <utility>

namespace decode {

BlockStreamWriter::BlockStreamWriter(BlockWriterOptions options, BlockTeller &teller, JudgeWorkers *workers)
    : m_teller(teller), m_writer(std::move(options)), m_pipeline(workers, m_writer)
{}

bool BlockStreamWriter::Begin(std::uint64_t)
{
    // The blocks before wait for their verdicts only while too many are
    // waiting.
    m_pipeline.MakeRoom();
    m_writer.Begin();
    return m_teller.GoOn();
}

bool BlockStreamWriter::Bytes(std::string_view piece)
{
    // A failed write stays recorded in the block and is thrown when the block is named, so the
    // result is ignored here.
    m_writer.Append(piece);
    return m_teller.GoOn();
}

bool BlockStreamWriter::Incomplete(const BlockInfo &info)
{
    m_writer.Abandon();
    if (m_teller.TellsIncomplete())
        m_pipeline.Push(nullptr, [this, info = Kept(info)](ClosedBlock *) {
            if (m_teller.Names())
                m_teller.Incomplete(info.info);
        });
    return m_teller.GoOn();
}

bool BlockStreamWriter::Complete(const BlockInfo &info)
{
    // The step may outlive this call, so it keeps its own copy of info, while Close takes the
    // payload head from the original.
    m_pipeline.Push(m_writer.Close(info.payloadHead),
                    [this, info = Kept(info)](ClosedBlock *block) { named(block, info.info); });
    m_pipeline.RunReady();
    return m_teller.GoOn();
}

void BlockStreamWriter::Drop()
{
    m_writer.Abandon();
    m_pipeline.Drop();
}

void BlockStreamWriter::named(ClosedBlock *closed, const BlockInfo &info)
{
    if (!m_teller.Names())
        return;
    // Stands in when Close had no open block to return.
    ClosedBlock none;
    WrittenBlock block;
    try {
        block = m_writer.Name(closed ? *closed : none, m_teller.PlaceOf(info));
    } catch (const platform::EPlatformError &e) {
        m_teller.NameFailed(info, e);
        throw;
    }
    m_teller.Named(info, block);
}

} // namespace decode
