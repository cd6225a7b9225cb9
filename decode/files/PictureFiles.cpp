/*
 * Writes picture bytes to files and tracks which stamps in their names are taken. The bytes go
 * into a nameless pending file that LinkUnderFreeName names last, so an earlier failure leaves no
 * named file. StampSet holds the taken stamps as joined runs, and StampOfFileName reads a stamp
 * back out of a name. LiveScan passes the first block of the received text to a BlockWriter, in
 * one call or, when the target has a judge, split so that naming can follow later.
 */
#include "PictureFiles.h"

#include "BlockWriter.h"
#include "PendingFile.h"

#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"
#include "platform/core/Ticks.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <optional>

namespace decode {

namespace {

// What in the name a FAT file system refuses; empty when nothing.
std::string fatRefusal(std::string_view fileName)
{
    for (const char c : std::string_view(":?*\"<>|")) {
        if (fileName.find(c) != std::string_view::npos)
            return std::string("der Name enthält „") + c + "“";
    }
    // Folders are checked as well as the file: "a./b.jpg" is refused for "a.". The parts "." and
    // ".." are folder references and pass.
    for (std::size_t from = 0; from < fileName.size();) {
        std::size_t end = fileName.find('/', from);
        if (end == std::string_view::npos)
            end = fileName.size();
        const std::string_view part = fileName.substr(from, end - from);
        if (!part.empty() && part != "." && part != ".." && (part.back() == '.' || part.back() == ' '))
            return std::string("„") + std::string(part) + "“ endet mit " + (part.back() == '.' ? "einem Punkt" : "einem Leerzeichen");
        from = end + 1;
    }
    return {};
}

} // namespace

void ThrowCreateError(const std::string &fileName, int error)
{
    // The name is examined for these errors alone; another one, such as a full disk, keeps the
    // plain system reason.
    const std::string refusal =
        error == EPERM || error == EINVAL || error == EACCES || error == ENOENT ? fatRefusal(fileName) : std::string();
    if (!refusal.empty()) {
        errno = error;
        throw platform::EFCreateError(fileName,
                                      platform::SystemReason(error) + " (" + refusal
                                          + ", was das Dateisystem des Bildordners nicht erlaubt, etwa FAT "
                                            "auf USB-Sticks und SD-Karten)",
                                      error);
    }
    platform::EFCreateError e(fileName, error);
    // Set after the exception is built, since building it may change errno.
    errno = error;
    throw e;
}

void CreatePending(PendingFile &file, const PictureName &name)
{
    if (file.Create(PictureFolderPath(name)))
        return;
    ThrowCreateError(name.FileName(), errno);
}

namespace {

std::string writeImage(const PictureName &name, std::string_view bytes, const DisplayStep &display)
{
    PendingFile file;
    CreatePending(file, name);
    if (!file.Write(bytes))
        throw platform::EWriteError(errno);
    // The stamp may be raised here, so the name shown and returned can differ from
    // name.FileName().
    std::string fileName = LinkUnderFreeName(file, name);
    if (display)
        display(fileName, bytes);
    return fileName;
}

} // namespace

std::string PictureName::FileName() const
{
    std::string name;
    if (!directory.empty()) {
        name = directory;
#if defined(_WIN32)
        if (name.back() != '/' && name.back() != '\\')
#else
        if (name.back() != '/')
#endif
            name += '/';
    }
    name += saveName;
    name += '_';
    name += std::to_string(stamp);
    name += ".jpg";
    return name;
}

std::string PictureName::Path() const
{
    return ResolvedPath(base, FileName());
}

std::string ResolvedPath(const std::string &base, const std::string &name)
{
#if defined(_WIN32)
    const bool full = !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
    const bool slashed = !base.empty() && (base.back() == '/' || base.back() == '\\');
#else
    const bool full = !name.empty() && name[0] == '/';
    const bool slashed = !base.empty() && base.back() == '/';
#endif
    if (base.empty() || full)
        return name;
    return slashed ? base + name : base + '/' + name;
}

PictureName MakePictureName(const std::string &saveName, const std::string &directory, const std::string &base)
{
    return PictureName{directory, saveName, platform::GetTickCount(), base};
}

bool StampSet::Contains(std::uint32_t stamp) const
{
    // This is the first run starting past the stamp, so the one before it is the only run that can
    // hold it. With runs 5-9 and 20-20, both 9 and 10 are tested against 5-9: 9 is found, 10 is
    // not.
    auto it = m_runs.upper_bound(stamp);
    return it != m_runs.begin() && std::prev(it)->second >= stamp;
}

// Keeps the rule FirstFree rests on: runs neither overlap nor touch. Adding 10 to 5-9 and 11-15
// first takes in 5-9, then 11-15, and leaves the single run 5-15.
void StampSet::AddRange(std::uint32_t first, std::uint32_t last)
{
    // Joined with the runs it touches or overlaps.
    auto it = m_runs.upper_bound(first);
    if (it != m_runs.begin()) {
        auto before = std::prev(it);
        // The sum is 64 bits wide so that a run ending at UINT32_MAX does not wrap to 0.
        if (before->second >= first || before->second + std::uint64_t(1) == first) {
            first = before->first;
            last = std::max(last, before->second);
            it = m_runs.erase(before);
        }
    }
    while (it != m_runs.end() && it->first <= std::uint64_t(last) + 1) {
        last = std::max(last, it->second);
        it = m_runs.erase(it);
    }
    m_runs.emplace_hint(it, first, last);
}

void StampSet::Remove(std::uint32_t stamp)
{
    auto it = m_runs.upper_bound(stamp);
    if (it == m_runs.begin())
        return;
    --it;
    // Copied out because the erase invalidates the iterator. Taking 7 from 5-9 leaves 5-6 and 8-9;
    // the tests below also keep stamp - 1 and stamp + 1 from wrapping.
    const std::uint32_t first = it->first, last = it->second;
    if (last < stamp)
        return;
    m_runs.erase(it);
    if (first < stamp)
        m_runs.emplace(first, stamp - 1);
    if (stamp < last)
        m_runs.emplace(stamp + 1, last);
}

std::optional<std::uint32_t> StampSet::DropLastRun()
{
    if (m_runs.empty())
        return std::nullopt;
    const auto last = std::prev(m_runs.end());
    const std::uint32_t first = last->first;
    m_runs.erase(last);
    return first;
}

std::optional<std::uint32_t> StampSet::FirstFree(std::uint32_t from) const
{
    auto it = m_runs.upper_bound(from);
    if (it == m_runs.begin() || std::prev(it)->second < from)
        return from;
    // The stamp asked for lies inside this run, so everything up to its end is taken: with 5-9 and
    // from = 7 the answer is 10.
    const std::uint32_t last = std::prev(it)->second;
    if (last != UINT32_MAX)
        return last + 1; // runs are joined: the stamp after one is free
    // Past the largest stamp the search goes on at 0.
    if (m_runs.begin()->first != 0)
        return 0;
    if (m_runs.begin()->second == UINT32_MAX)
        return std::nullopt;
    return m_runs.begin()->second + 1;
}

std::optional<std::uint32_t> StampOfFileName(std::string_view name, std::string_view saveName)
{
    // The 6 is the underscore, at least one digit and ".jpg". The length is tested first, which
    // keeps the index and the substr calls in range.
    if (name.size() < saveName.size() + 6 || name.substr(0, saveName.size()) != saveName || name[saveName.size()] != '_'
        || name.substr(name.size() - 4) != ".jpg")
        return std::nullopt;
    // For "Kamera_120.jpg" and "Kamera" this takes 14 - 6 - 5 = 3 characters from position 7:
    // "120".
    const std::string_view digits = name.substr(saveName.size() + 1, name.size() - saveName.size() - 5);
    // Ten digits are enough for 4294967295 and can't overflow the 64-bit sum; "007" is refused
    // because FileName() would write 7.
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
    }
    if (v > UINT32_MAX)
        return std::nullopt;
    return std::uint32_t(v);
}

std::string WriteImageFile(const PictureName &name, std::string_view bytes, const DisplayStep &display)
{
    return writeImage(name, bytes, display);
}

bool LiveScan(std::string_view text, bool raw, const LiveTarget &target, const HandOver &handOver,
              ScanProgress &progress)
{
    // The picture's one name is taken before the scan looks at the text.
    target.writer->StampNow();
    bool ended = false;
    ScanBlocks(
        text, raw ? ScanMode::LiveRaw : ScanMode::LiveHex,
        [&](std::string_view bytes, const TextPlace &place) {
            ended = true;
            const BlockPlace where = target.placeOf ? target.placeOf(place) : BlockPlace();
            // The payload's first characters, for the verdict on the form.
            const std::size_t payload = std::min(place.start + 7, place.end - 5);
            // Skips "CAM_B" and two characters (7) and stops before "CAM_E" (5): a block from 10
            // to 100 has its payload from 17 to 95. The min above keeps the length from wrapping
            // below zero.
            const std::string_view head = text.substr(payload, std::min(PayloadHeadLength, place.end - 5 - payload));
            if (!target.judge) {
                const WrittenBlock block = target.writer->Write(bytes, where, head, target.display, target.decoded);
                if (target.written)
                    target.written(block, bytes);
                if (handOver)
                    handOver();
                return;
            }
            // The rest step may run after target is gone, so it holds copies of this pointer and
            // of the written step instead of a reference to target.
            BlockWriter *const writer = target.writer;
            writer->Begin();
            writer->Append(bytes);
            std::shared_ptr<ClosedBlock> block = writer->Close(head);
            // Named now or later; the bytes are the scan's only while it runs.
            auto later = std::make_shared<bool>(false);
            auto rest = [writer, block, where, written = target.written, handOver, later, bytes] {
                const WrittenBlock result = writer->Name(*block, where);
                if (written)
                    written(result, *later ? std::string_view() : bytes);
                if (handOver)
                    handOver();
            };
            // A judge that runs rest at once does so before the flag is set, so the written step
            // still gets the bytes. After a false return, rest sees the flag and passes an empty
            // view.
            if (!target.judge(block, rest))
                *later = true;
        },
        progress);
    return ended;
}

bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display, const HandOver &handOver)
{
    ScanProgress fromStart;
    return LiveScan(text, options, display, handOver, fromStart);
}

bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display, const HandOver &handOver,
              ScanProgress &progress)
{
    BlockWriterOptions o;
    o.directory = options.directory;
    o.saveName = options.saveName;
    o.takenAs = options.raw ? TakenAs::Raw : TakenAs::Hex;
    BlockWriter writer(o);
    LiveTarget target;
    target.writer = &writer;
    // Capturing display by reference works because no judge is set here: the picture is named and
    // shown before this call returns.
    if (display)
        target.written = [&display](const WrittenBlock &block, std::string_view bytes) {
            display(block.fileName, bytes);
        };
    return LiveScan(text, options.raw, target, handOver, progress);
}

} // namespace decode
