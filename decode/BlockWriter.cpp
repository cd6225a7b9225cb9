/*
 * Takes a block's bytes piece by piece into a pending file and turns it into a named picture.
 * Begin, Append and Finish must run in that order; Write does all three for a block already in
 * memory. Begin and Append only record an errno value when the file fails, and Finish throws from
 * it before any judging. Finish then judges the bytes, looks for an existing picture, links the
 * file under a free name and adds the journal entry.
 */
#include "BlockWriter.h"

#include "Jpeg.h"
#include "Journal.h"
#include "PictureFiles.h"

#include "platform/core/Errors.h"
#include "platform/core/Ticks.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace decode {

namespace {

// The picture's name as the journal in `directory` names it: without that
// folder, but with a folder of the save name's own.
std::string journalName(const std::string &fileName, const std::string &directory)
{
    if (directory.empty())
        return fileName;
    std::string prefix = directory;
    if (prefix.back() != '/')
        prefix += '/';
    // The added slash keeps a folder "pics" from matching "pics2/a.jpg", while "pics/sub/a.jpg"
    // becomes "sub/a.jpg".
    return fileName.compare(0, prefix.size(), prefix) == 0 ? fileName.substr(prefix.size()) : fileName;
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
    // Drops a block that was still open, so its bytes can't run into the new one.
    Abandon();
    m_open = true;
    m_createError = 0;
    m_writeError = 0;
    m_small.clear();
    m_smallWhole = true;
    if (m_file.Create(m_options.directory))
        return;
    // A listing writes no picture: its bytes may go wherever there is room
    // to judge them, also when the picture folder is not there (yet).
    std::error_code error;
    if (m_options.nameOnly && m_file.Create(std::filesystem::temp_directory_path(error).string()))
        return;
    // EIO stands in for an errno of 0, because 0 in this field means no failure.
    m_createError = errno ? errno : EIO;
}

bool BlockWriter::Append(std::string_view bytes)
{
    if (!m_open || m_createError || m_writeError)
        return false;
    if (bytes.empty())
        return true;
    // With 1,000,000 bytes held, a piece of 48,576 reaches the limit of 1,048,576 exactly and is
    // still kept; one byte more gives up the copy.
    if (m_smallWhole && m_small.size() + bytes.size() <= SmallBlock)
        m_small.append(bytes);
    else if (m_smallWhole) {
        m_smallWhole = false;
        // The swap frees the memory, which clear() need not do.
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
                                 const ExistingPicture &existing, JpegResult *decoded)
{
    const PictureName name = m_stamp ? PictureName{m_options.directory, m_options.saveName, *m_stamp}
                                     : MakePictureName(m_options.saveName, m_options.directory);
    // Runs Abandon on every way out, exceptions included, so the writer is closed after each
    // Finish.
    struct Closer {
        BlockWriter *writer;
        ~Closer() { writer->Abandon(); }
    } closer{this};
    if (m_createError) {
        platform::EFCreateError error(name.FileName());
        // Set after the exception is built, since building it may change errno.
        errno = m_createError;
        throw error;
    }
    if (m_writeError) {
        errno = m_writeError;
        throw platform::EWriteError();
    }

    WrittenBlock result;
    result.size = m_file.Size();
    // One decode gives the verdict and, for a display sink, the picture.
    const JpegInput input = m_smallWhole ? JpegInput::Memory(m_small)
                                         : JpegInput::File(m_file.Descriptor(), 0, m_file.Size());
    // Judging comes before the early returns below, so listings and existing pictures carry a
    // verdict too.
    result.verdict = JudgeBlock(input, m_options.takenAs, payloadHead, display, decoded);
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

    // Reached only once the file has its name, so no entry is made for a picture that failed to
    // link.
    if (m_options.journal) {
        JournalEntry entry;
        entry.fileName = journalName(result.fileName, m_options.directory);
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
                                JpegRowSink *display, JpegResult *decoded)
{
    Begin();
    // The result can be ignored: Finish throws for a recorded failure.
    Append(bytes);
    return Finish(place, payloadHead, display, {}, decoded);
}

} // namespace decode
