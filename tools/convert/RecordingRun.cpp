#include "RecordingRun.h"

#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <cerrno>
#include <utility>

namespace convert {

volatile std::sig_atomic_t g_stopSignal = 0;

namespace {

decode::BlockWriterOptions writerOptions(const Settings &settings, decode::Journal &journal)
{
    decode::BlockWriterOptions o;
    o.directory = settings.directory;
    o.saveName = settings.saveName;
    o.journal = settings.list ? nullptr : &journal;
    o.nameOnly = settings.list;
    // The pictures compared with are those in the folder before the first
    // recording's first block.
    o.skipExisting = settings.skipExisting;
    return o;
}

decode::TakenAs takenAs(Form form)
{
    return form == Form::Binary ? decode::TakenAs::Raw
           : form == Form::Hex  ? decode::TakenAs::Hex
                                : decode::TakenAs::Decided;
}

bool isJpeg(decode::Verdict v)
{
    return v == decode::Verdict::Picture || v == decode::Verdict::Cut || v == decode::Verdict::Trailing;
}

// The stream goes on unless the user stopped the program or the list has
// nowhere to go.
bool goOn()
{
    return g_stopSignal == 0 && !g_listClosed;
}

} // namespace

Recording::Recording(const Settings &settings, std::string file, decode::VerdictCounts &written,
                     decode::VerdictCounts &existing, decode::Journal &journal, decode::JudgeWorkers *workers)
    : m_settings(settings),
      m_report(settings, std::move(file)),
      m_written(written),
      m_existing(existing),
      m_writer(writerOptions(settings, journal)),
      m_pipeline(workers, m_writer)
{}

bool Recording::Begin(std::uint64_t)
{
    // The blocks before wait for their verdicts only while too many are
    // waiting.
    m_pipeline.MakeRoom();
    m_writer.Begin();
    return goOn();
}

bool Recording::Bytes(std::string_view piece)
{
    m_writer.Append(piece);
    return goOn();
}

bool Recording::Incomplete(const decode::BlockInfo &info)
{
    m_writer.Abandon();
    m_pipeline.Push(nullptr, [this, info = Kept(info)](decode::ClosedBlock *) {
        if (g_listClosed)
            return;
        ++m_index;
        ++m_incomplete;
        m_report.Incomplete(m_index, info.info);
    });
    return goOn();
}

bool Recording::Complete(const decode::BlockInfo &info)
{
    m_writer.SetTakenAs(takenAs(m_settings.form));
    m_pipeline.Push(m_writer.Close(info.payloadHead),
                    [this, info = Kept(info)](decode::ClosedBlock *block) { named(block, info.info); });
    m_pipeline.RunReady();
    return goOn();
}

void Recording::Finish(bool readWhole)
{
    m_writer.Abandon();
    m_pipeline.Drop();
    m_report.Whole(readWhole, m_blocks, m_incomplete, m_mixed);
}

void Recording::named(decode::ClosedBlock *closed, const decode::BlockInfo &info)
{
    if (g_listClosed)
        return;
    ++m_index;
    ++m_blocks;
    const std::string &file = m_report.File();
    decode::WrittenBlock block;
    decode::ClosedBlock none;
    try {
        block = m_writer.Name(closed ? *closed : none, decode::BlockPlace{file, info.start, info.end});
    } catch (const platform::EFCreateError &e) {
        // The system's reason, unless the message has one of its own.
        const int reason = errno;
        fail(info, file + ": " + e.what() + (e.HasReason() ? "" : ": " + platform::SystemReason(reason)));
    } catch (const platform::EWriteError &) {
        const int reason = errno;
        fail(info, file + ": Bild aus dem Block bei Byte " + std::to_string(info.start)
                       + " kann nicht geschrieben werden: " + platform::SystemReason(reason));
    }
    if (block.journalMessage)
        complain(*block.journalMessage);
    if (block.journalNote)
        complain(*block.journalNote);

    const decode::BlockVerdict &v = block.verdict;
    const bool jpeg = isJpeg(v.verdict);
    const bool wrongForm = v.verdict == decode::Verdict::HexText || v.verdict == decode::Verdict::RawBytes;
    // The other form met before in this recording: --auto converts both.
    if (wrongForm ? m_jpegSeen : jpeg && m_wrongFormSeen)
        m_mixed = true;
    if (jpeg)
        m_jpegSeen = true;
    if (wrongForm)
        m_wrongFormSeen = true;
    const char *hint = nullptr;
    if (v.verdict == decode::Verdict::HexText)
        hint = m_jpegSeen ? "--auto" : "--hex";
    else if (v.verdict == decode::Verdict::RawBytes)
        hint = m_jpegSeen ? "--auto" : "--binary";

    (block.existing ? m_existing : m_written)[v.verdict] += 1;
    if (v.verdict != decode::Verdict::Picture)
        m_allPictures = false;
    m_report.Block(m_index, info, block.size, v, hint, block.fileName, block.existing);
}

void Recording::fail(const decode::BlockInfo &info, const std::string &message)
{
    m_report.Unwritten(m_index, info, message);
    throw WriteFailure{message};
}

} // namespace convert
