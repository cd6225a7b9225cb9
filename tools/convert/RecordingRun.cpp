#include "RecordingRun.h"

#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <utility>

namespace convert {

// The type the standard lets a signal handler write; goOn looks at it after each step.
volatile std::sig_atomic_t g_stopSignal = 0;

namespace {

decode::TakenAs takenAs(Form form)
{
    return form == Form::Binary ? decode::TakenAs::Raw
           : form == Form::Hex  ? decode::TakenAs::Hex
                                : decode::TakenAs::Decided;
}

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
    o.takenAs = takenAs(settings.form);
    return o;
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
    : m_report(settings, std::move(file)),
      m_written(written),
      m_existing(existing),
      m_stream(writerOptions(settings, journal), *this, workers)
{}

bool Recording::GoOn() const
{
    return goOn();
}

bool Recording::Names() const
{
    return !g_listClosed;
}

void Recording::Incomplete(const decode::BlockInfo &info)
{
    ++m_index;
    ++m_incomplete;
    m_report.Incomplete(m_index, info);
}

void Recording::Finish(bool readWhole)
{
    m_stream.Drop();
    m_report.Whole(readWhole, m_blocks, m_incomplete, m_mixed);
}

decode::BlockPlace Recording::PlaceOf(const decode::BlockInfo &info)
{
    return decode::BlockPlace{m_report.File(), info.start, info.end};
}

void Recording::NameFailed(const decode::BlockInfo &info, const platform::EPlatformError &error)
{
    // The system's reason, unless the message has one of its own.
    const int reason = error.Error();
    ++m_index;
    ++m_blocks;
    const std::string &file = m_report.File();
    if (const auto *e = dynamic_cast<const platform::EFCreateError *>(&error))
        fail(info, file + ": " + e->what() + (e->HasReason() ? "" : ": " + platform::SystemReason(reason)));
    if (dynamic_cast<const platform::EWriteError *>(&error))
        fail(info, file + ": Bild aus dem Block bei Byte " + std::to_string(info.start)
                       + " kann nicht geschrieben werden: " + platform::SystemReason(reason));
}

void Recording::Named(const decode::BlockInfo &info, const decode::WrittenBlock &block)
{
    ++m_index;
    ++m_blocks;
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

// Does not return: the throw leaves named before the verdict is counted, though the block already
// has its number and is in m_blocks.
void Recording::fail(const decode::BlockInfo &info, const std::string &message)
{
    m_report.Unwritten(m_index, info, message);
    throw WriteFailure{message};
}

} // namespace convert
