#include "BlockWriter.h"

#include "Journal.h"
#include "PictureFiles.h"

#include "platform/core/Errors.h"
#include "platform/core/Ticks.h"

#include <cerrno>
#include <string>
#include <utility>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace decode {

namespace {

// The verdict on what the file holds, read back from it.
BlockVerdict judge(const PendingFile &file, TakenAs takenAs, std::string_view head, JpegRowSink *display)
{
    (void)display;
    std::string bytes(std::size_t(file.Size()), '\0');
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::pread(file.Descriptor(), bytes.data() + at, bytes.size() - at, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += std::size_t(n);
    }
    bytes.resize(at);
    return JudgeBlock(bytes, takenAs, head);
}

std::string baseName(const std::string &path)
{
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

BlockWriter::BlockWriter(BlockWriterOptions options) : m_options(std::move(options)) {}

BlockWriter::~BlockWriter() = default;

void BlockWriter::StampNow()
{
    m_stamp = platform::GetTickCount();
}

void BlockWriter::Begin()
{
    Abandon();
    m_open = true;
    m_createError = 0;
    m_writeError = 0;
    m_small.clear();
    m_smallWhole = true;
    if (!m_file.Create(m_options.directory))
        m_createError = errno ? errno : EIO;
}

bool BlockWriter::Append(std::string_view bytes)
{
    if (!m_open || m_createError || m_writeError)
        return false;
    if (bytes.empty())
        return true;
    if (m_smallWhole && m_small.size() + bytes.size() <= SmallBlock)
        m_small.append(bytes);
    else if (m_smallWhole) {
        m_smallWhole = false;
        std::string().swap(m_small);
    }
    if (m_file.Write(bytes))
        return true;
    m_writeError = errno ? errno : EIO;
    // What was written is of no use now; its room is given back at once.
    m_file.Abandon();
    return false;
}

void BlockWriter::Abandon()
{
    m_file.Abandon();
    m_open = false;
}

WrittenBlock BlockWriter::Finish(const BlockPlace &place, std::string_view payloadHead, JpegRowSink *display,
                                 const ExistingPicture &existing)
{
    const PictureName name = m_stamp ? PictureName{m_options.directory, m_options.saveName, *m_stamp}
                                     : MakePictureName(m_options.saveName, m_options.directory);
    struct Closer {
        BlockWriter *writer;
        ~Closer() { writer->Abandon(); }
    } closer{this};
    if (m_createError) {
        platform::EFCreateError error(name.FileName());
        errno = m_createError;
        throw error;
    }
    if (m_writeError) {
        errno = m_writeError;
        throw platform::EWriteError();
    }

    WrittenBlock result;
    result.size = m_file.Size();
    result.verdict = m_smallWhole ? JudgeBlock(m_small, m_options.takenAs, payloadHead)
                                  : judge(m_file, m_options.takenAs, payloadHead, display);
    if (existing) {
        result.fileName = existing(BlockContent{m_file.Descriptor(), m_file.Size()});
        result.existing = !result.fileName.empty();
    }
    if (result.existing)
        return result;
    if (m_options.nameOnly) {
        result.fileName = ReserveFreeName(name);
        return result;
    }
    result.fileName = LinkUnderFreeName(m_file, name);
    result.written = true;

    if (m_options.journal) {
        JournalEntry entry;
        entry.fileName = baseName(result.fileName);
        entry.size = result.size;
        entry.verdict = result.verdict;
        entry.source = place.source;
        entry.blockStart = place.start;
        entry.blockEnd = place.end;
        result.journalMessage = m_options.journal->Append(entry);
        result.journalFailed = result.journalMessage.has_value();
    }
    return result;
}

WrittenBlock BlockWriter::Write(std::string_view bytes, const BlockPlace &place, std::string_view payloadHead,
                                JpegRowSink *display)
{
    Begin();
    Append(bytes);
    return Finish(place, payloadHead, display);
}

} // namespace decode
