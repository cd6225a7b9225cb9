#include "PictureFiles.h"

#include "BlockWriter.h"
#include "PendingFile.h"

#include "platform/core/Errors.h"
#include "platform/core/Ticks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace decode {

namespace {

// The taken stamps of the save names of the folders written into, read
// from each folder once and then kept up to date with the pictures this
// program writes. A name taken meanwhile by another program is found as the
// exclusive creation fails; a folder emptied meanwhile is found as the name
// the search starts from is no longer there (see writeImage()). A name
// freed anywhere else is passed over, as if still taken.
class NameCache {
public:
    // The stamps of `saveName` in `directory` (as the file name writes
    // it), read when not known yet.
    StampSet &lookup(const std::string &directory, const std::string &saveName)
    {
        auto it = m_names.find({directory, saveName});
        if (it == m_names.end()) {
            it = m_names.emplace(std::make_pair(directory, saveName), StampSet()).first;
            read(directory, saveName, it->second);
        }
        return it->second;
    }
    // What was read of the folder is stale.
    void forget(const std::string &directory, const std::string &saveName) { m_names.erase({directory, saveName}); }

    std::mutex lock;

private:
    static void read(const std::string &directory, const std::string &saveName, StampSet &stamps)
    {
        std::error_code error;
        const std::filesystem::path where = directory.empty() ? std::filesystem::path(".")
                                                              : std::filesystem::path(directory);
        std::filesystem::directory_iterator it(where, error), end;
        for (; !error && it != end; it.increment(error)) {
            if (const std::optional<std::uint32_t> stamp = StampOfFileName(it->path().filename().string(), saveName))
                stamps.Add(*stamp);
        }
        // What killed writers left in the folder goes now that it is read.
        RemoveLeftovers(directory);
    }

    std::map<std::pair<std::string, std::string>, StampSet> m_names;
};

// Whether a file (or anything else) stands under the name.
bool nameTaken(const std::string &fileName)
{
#if !defined(_WIN32)
    struct stat st {};
    return ::lstat(fileName.c_str(), &st) == 0 || errno != ENOENT;
#else
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(fileName, error)) || error;
#endif
}

NameCache &nameCache()
{
    static NameCache cache;
    return cache;
}

// The folder a picture goes into, with its closing slash (empty: the
// current one), and the part of the picture's name before "_stamp.jpg"
// there: a save name may hold a folder of its own.
struct Folder {
    std::string path;
    std::string prefix;
};

Folder folderOf(const PictureName &name)
{
    std::string path = name.FileName();
    const std::size_t stampAndSuffix = 1 + std::to_string(name.stamp).size() + 4; // "_", stamp, ".jpg"
    path.resize(path.size() - stampAndSuffix);
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    if (slash == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The cache's stamps for the folder and save name of `name`, read again
// when the folder was emptied since it was read. Call with the cache locked.
StampSet &stampsFor(NameCache &cache, const PictureName &name, const Folder &folder, bool written = true,
                    const GivenStamps *given = nullptr)
{
    StampSet *stamps = &cache.lookup(folder.path, folder.prefix);
    // Names only reserved (a listing) are not in the folder to be found.
    if (!written)
        return *stamps;
    // The stamp the search starts from counts as taken, yet nothing stands
    // under its name: the folder was emptied since it was read, and is read
    // again. Not asked when the caller's own last search found the stamp
    // taken or took it (the pictures of one tick).
    const bool known = given && given->any && name.stamp >= given->first && name.stamp <= given->last;
    if (stamps->Contains(name.stamp) && !known && !nameTaken(name.FileName())) {
        cache.forget(folder.path, folder.prefix);
        stamps = &cache.lookup(folder.path, folder.prefix);
    }
    return *stamps;
}

[[noreturn]] void allTaken(const PictureName &name)
{
    errno = EEXIST;
    throw platform::EFCreateError(name.FileName(), "jeder Name " + name.saveName + "_0.jpg bis " + name.saveName
                                                       + "_4294967295.jpg ist im Ordner schon vergeben");
}

} // namespace

std::string LinkUnderFreeName(PendingFile &file, const PictureName &name, GivenStamps *given)
{
    const Folder folder = folderOf(name);
    NameCache &cache = nameCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    StampSet &stamps = stampsFor(cache, name, folder, true, given);
    PictureName candidate = name;
    for (;;) {
        const std::optional<std::uint32_t> stamp = stamps.FirstFree(candidate.stamp);
        if (!stamp)
            allTaken(name);
        candidate.stamp = *stamp;
        const bool linked = file.Link(candidate.FileName());
        if (!linked && errno != EEXIST) {
            const int reason = errno;
            platform::EFCreateError error(candidate.FileName());
            errno = reason;
            throw error;
        }
        // A name taken meanwhile by someone else is passed over.
        stamps.Add(candidate.stamp);
        if (linked) {
            if (given) {
                // From the start to the name given, every stamp is taken.
                const bool joins = given->any && name.stamp >= given->first && name.stamp <= given->last + 1;
                *given = GivenStamps{joins ? given->first : name.stamp, candidate.stamp, true};
            }
            return candidate.FileName();
        }
    }
}

std::string ReserveFreeName(const PictureName &name)
{
    const Folder folder = folderOf(name);
    NameCache &cache = nameCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    StampSet &stamps = stampsFor(cache, name, folder, false);
    const std::optional<std::uint32_t> stamp = stamps.FirstFree(name.stamp);
    if (!stamp)
        allTaken(name);
    stamps.Add(*stamp);
    return PictureName{name.directory, name.saveName, *stamp}.FileName();
}

std::string PictureFolder(const std::string &directory, const std::string &saveName)
{
    return folderOf(PictureName{directory, saveName, 0}).path;
}

void CreatePending(PendingFile &file, const PictureName &name)
{
    if (file.Create(folderOf(name).path))
        return;
    const int reason = errno;
    platform::EFCreateError error(name.FileName());
    errno = reason;
    throw error;
}

namespace {

std::string writeImage(const PictureName &name, std::string_view bytes, const DisplayStep &display)
{
    PendingFile file;
    CreatePending(file, name);
    if (!file.Write(bytes))
        throw platform::EWriteError();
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

PictureName MakePictureName(const std::string &saveName, const std::string &directory)
{
    return PictureName{directory, saveName, platform::GetTickCount()};
}

bool StampSet::Contains(std::uint32_t stamp) const
{
    auto it = m_runs.upper_bound(stamp);
    return it != m_runs.begin() && std::prev(it)->second >= stamp;
}

void StampSet::AddRange(std::uint32_t first, std::uint32_t last)
{
    // Joined with the runs it touches or overlaps.
    auto it = m_runs.upper_bound(first);
    if (it != m_runs.begin()) {
        auto before = std::prev(it);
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
    const std::uint32_t first = it->first, last = it->second;
    if (last < stamp)
        return;
    m_runs.erase(it);
    if (first < stamp)
        m_runs.emplace(first, stamp - 1);
    if (stamp < last)
        m_runs.emplace(stamp + 1, last);
}

std::optional<std::uint32_t> StampSet::FirstFree(std::uint32_t from) const
{
    auto it = m_runs.upper_bound(from);
    if (it == m_runs.begin() || std::prev(it)->second < from)
        return from;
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
    if (name.size() < saveName.size() + 6 || name.substr(0, saveName.size()) != saveName || name[saveName.size()] != '_'
        || name.substr(name.size() - 4) != ".jpg")
        return std::nullopt;
    const std::string_view digits = name.substr(saveName.size() + 1, name.size() - saveName.size() - 5);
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

void ConvertScan(std::string_view recording, const ConvertOptions &options, const DisplayStep &display)
{
    BlockWriterOptions o;
    o.directory = options.directory;
    o.saveName = options.saveName;
    o.takenAs = options.binary ? TakenAs::Raw : TakenAs::Hex;
    BlockWriter writer(o);
    ScanBlocks(recording, options.binary ? ScanMode::ConvertBinary : ScanMode::ConvertHex, [&](std::string_view bytes) {
        const WrittenBlock block = writer.Write(bytes, {}, {});
        if (display)
            display(block.fileName, bytes);
        return true;
    });
}

bool LiveScan(std::string_view text, bool raw, const LiveTarget &target, const HandOver &handOver,
              ScanProgress &progress)
{
    // The picture's one name is taken before the scan looks at the text.
    target.writer->StampNow();
    bool written = false;
    ScanBlocks(
        text, raw ? ScanMode::LiveRaw : ScanMode::LiveHex,
        [&](std::string_view bytes, const TextPlace &place) {
            const BlockPlace where = target.placeOf ? target.placeOf(place) : BlockPlace();
            // The payload's first characters, for the verdict on the form.
            const std::size_t payload = std::min(place.start + 7, place.end - 5);
            const std::string_view head = text.substr(payload, std::min(PayloadHeadLength, place.end - 5 - payload));
            const WrittenBlock block = target.writer->Write(bytes, where, head, target.display, target.decoded);
            written = true;
            if (target.written)
                target.written(block, bytes);
            if (handOver)
                handOver();
        },
        progress);
    return written;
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
    if (display)
        target.written = [&display](const WrittenBlock &block, std::string_view bytes) {
            display(block.fileName, bytes);
        };
    return LiveScan(text, options.raw, target, handOver, progress);
}

} // namespace decode
