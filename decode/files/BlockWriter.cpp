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
    return fileName.compare(0, prefix.size(), prefix) == 0 ? fileName.substr(prefix.size()) : fileName;
}

} // namespace

BlockWriter::BlockWriter(BlockWriterOptions options) : m_options(std::move(options))
{
    if (m_options.skipExisting)
        KeepExistingPictures(PictureName{m_options.directory, m_options.saveName, 0, m_options.base});
}

std::string BlockWriter::folderPath() const
{
    return PictureFolderPath(PictureName{m_options.directory, m_options.saveName, 0, m_options.base});
}

BlockWriter::~BlockWriter() = default;

void BlockWriter::StampNow()
{
    m_stamp = platform::GetTickCount();
}

void BlockWriter::Begin()
{
    Abandon();
    m_block = std::make_unique<ClosedBlock>();
    // A listing writes nothing: its file is made only for a block too large
    // to be held in memory. Where files are made as the blocks are judged,
    // that waits too.
    if (!m_options.nameOnly && !m_ahead)
        m_block->MakeFile(folderPath());
}

bool ClosedBlock::MakeFile(const std::string &directory)
{
    if (m_file.IsOpen() || m_createError)
        return !m_createError;
    if (!m_file.Create(directory)) {
        m_createError = errno ? errno : EIO;
        return false;
    }
    // What is held in memory so far goes first.
    if (!m_small.empty() && !m_file.Write(m_small)) {
        m_writeError = errno ? errno : EIO;
        m_file.Abandon();
        return false;
    }
    return true;
}

bool BlockWriter::Append(std::string_view bytes)
{
    ClosedBlock *const b = m_block.get();
    if (!b || b->m_createError || b->m_writeError)
        return false;
    if (bytes.empty())
        return true;
    if (b->m_smallWhole && b->m_small.size() + bytes.size() <= SmallBlock) {
        b->m_small.append(bytes);
        if (!b->m_file.IsOpen())
            return true; // held in memory only, until judged or for good
    } else if (b->m_smallWhole) {
        // A block too large to be held is written as it comes, on this
        // thread, once the blocks before it have their pictures.
        if (m_ahead && !m_options.nameOnly)
            m_ahead->NameAll();
        // A listing's large block is judged from a file wherever there is
        // room, also when the picture folder is not there (yet).
        std::error_code error;
        if (!b->MakeFile(m_options.nameOnly ? std::filesystem::temp_directory_path(error).string() : folderPath()))
            return false;
        b->m_smallWhole = false;
        std::string().swap(b->m_small);
    }
    if (b->m_file.Write(bytes))
        return true;
    b->m_writeError = errno ? errno : EIO;
    // What was written is of no use now; its room is given back at once.
    b->m_file.Abandon();
    return false;
}

void BlockWriter::Abandon()
{
    m_block.reset();
}

std::unique_ptr<ClosedBlock> BlockWriter::Close(std::string_view payloadHead)
{
    if (m_block) {
        m_block->m_takenAs = m_options.takenAs;
        m_block->m_payloadHead.assign(payloadHead);
        if (m_ahead && !m_options.nameOnly && m_block->m_smallWhole) {
            m_block->m_folder = folderPath();
            m_block->m_fileWaits = true;
        }
        // The journal that will list this picture is made now, before the
        // next block's bytes go to the disk, as when each block is named
        // before the next one is written.
        if (m_options.journal && !m_block->m_createError && !m_block->m_writeError)
            m_options.journal->Prepare();
    }
    return std::move(m_block);
}

void ClosedBlock::Judge(JpegRowSink *display, JpegResult *decoded)
{
    if (m_judged)
        return;
    if (m_fileWaits) {
        m_fileWaits = false;
        MakeFile(m_folder);
    }
    m_judged = true;
    if (m_createError || m_writeError)
        return;
    // One decode gives the verdict and, for a display sink, the picture.
    const JpegInput input = m_smallWhole ? JpegInput::Memory(m_small)
                                         : JpegInput::File(m_file.Descriptor(), 0, m_file.Size());
    m_verdict = JudgeBlock(input, m_takenAs, m_payloadHead, display, decoded);
}

void ClosedBlock::GiveUpFile()
{
    // Not made yet, or made as the bytes came in (those are never given up).
    if (m_folder.empty() || m_fileWaits)
        return;
    m_file.Abandon();
    m_createError = 0;
    m_writeError = 0;
    m_judged = false;
    m_verdict = BlockVerdict{};
    m_fileWaits = true;
}

void ClosedBlock::MakeFileAgain()
{
    m_file.Abandon();
    m_createError = 0;
    m_writeError = 0;
    m_judged = false;
    m_fileWaits = false;
    MakeFile(m_folder);
}

bool BlockWriter::giveUpFilesAhead()
{
    if (!m_ahead)
        return false;
    const int reason = errno;
    const bool again = m_ahead->GiveUpFiles();
    errno = reason;
    return again;
}

WrittenBlock BlockWriter::Finish(const BlockPlace &place, std::string_view payloadHead, JpegRowSink *display,
                                 JpegResult *decoded)
{
    std::unique_ptr<ClosedBlock> block = Close(payloadHead);
    if (!block)
        block = std::make_unique<ClosedBlock>(); // finished without a beginning: no file to name
    block->Judge(display, decoded);
    return Name(*block, place);
}

WrittenBlock BlockWriter::Name(ClosedBlock &block, const BlockPlace &place)
{
    const PictureName name = m_stamp ? PictureName{m_options.directory, m_options.saveName, *m_stamp, m_options.base}
                                     : MakePictureName(m_options.saveName, m_options.directory, m_options.base);
    struct Closer {
        PendingFile &file;
        ~Closer() { file.Abandon(); }
    } closer{block.m_file};
    block.Judge();
    // A file made ahead of its turn met its failure beside the files of the
    // blocks after it: it is made again without them.
    if ((block.m_createError || block.m_writeError) && !block.m_folder.empty() && giveUpFilesAhead()) {
        block.MakeFileAgain();
        block.Judge();
    }
    if (block.m_createError)
        ThrowCreateError(name.FileName(), block.m_createError);
    if (block.m_writeError) {
        errno = block.m_writeError;
        throw platform::EWriteError(block.m_writeError);
    }

    WrittenBlock result;
    result.size = block.m_file.IsOpen() ? block.m_file.Size() : block.m_small.size();
    result.verdict = block.m_verdict;
    // Compared with the folder's pictures from its file.
    const bool existing = m_options.skipExisting;
    if (existing && !block.MakeFile(folderPath())) {
        if (block.m_createError)
            ThrowCreateError(name.FileName(), block.m_createError);
        errno = block.m_writeError;
        throw platform::EWriteError(block.m_writeError);
    }
    if (existing) {
        result.fileName = ClaimExistingPicture(name, BlockContent{block.m_file.Descriptor(), block.m_file.Size()});
        result.existing = !result.fileName.empty();
    }
    if (result.existing)
        return result;
    if (m_options.nameOnly) {
        result.fileName = ReserveFreeName(name);
        return result;
    }
    block.m_file.CloseBy(m_ahead);
    try {
        result.fileName = LinkUnderFreeName(block.m_file, name, &m_given);
    } catch (const platform::EFCreateError &) {
        if (!giveUpFilesAhead())
            throw;
        result.fileName = LinkUnderFreeName(block.m_file, name, &m_given);
    }
    result.written = true;

    if (m_options.journal) {
        JournalEntry entry;
        entry.fileName = journalName(result.fileName, m_options.directory);
        entry.size = result.size;
        entry.verdict = result.verdict;
        entry.source = place.source;
        entry.blockStart = place.start;
        entry.blockEnd = place.end;
        result.journalMessage = m_options.journal->Append(entry, [this] { return giveUpFilesAhead(); });
        result.journalFailed = result.journalMessage.has_value();
        result.journalNote = m_options.journal->TakeNote();
    }
    return result;
}

WrittenBlock BlockWriter::Write(std::string_view bytes, const BlockPlace &place, std::string_view payloadHead,
                                JpegRowSink *display, JpegResult *decoded)
{
    Begin();
    Append(bytes);
    return Finish(place, payloadHead, display, decoded);
}

} // namespace decode
