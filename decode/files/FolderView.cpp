#include "FolderView.h"

#include "decode/Descriptor.h"

#include "PendingFile.h"
#include "PictureFiles.h"

#include "platform/core/Errors.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace decode {

namespace {

namespace fs = std::filesystem;

// The folder a picture goes into, as the name gives it (with its closing
// slash; empty: the one the name is resolved in), and the part of the
// picture's name before "_stamp.jpg" there: a save name may hold a folder
// of its own.
struct Folder {
    std::string path;
    std::string prefix;
};

Folder folderOf(const PictureName &name)
{
    PictureName bare = name;
    bare.stamp = 0;
    std::string path = bare.FileName();
    path.resize(path.size() - std::string_view("_0.jpg").size());
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    if (slash == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Whether a file (or anything else) stands under the path.
bool nameTaken(const std::string &path)
{
#if !defined(_WIN32)
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
#else
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) || error;
#endif
}

// A regular file, never through a symbolic link.
detail::Descriptor openForReading(const std::string &path)
{
#if defined(_WIN32)
    return detail::Descriptor(detail::OpenFile(path.c_str(), _O_RDONLY | _O_BINARY));
#else
    return detail::Descriptor(detail::OpenFile(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
#endif
}

// Up to `size` bytes at `offset`; -1 on a failure.
long long readAt(int fd, char *into, std::size_t size, std::uint64_t offset)
{
#if defined(_WIN32)
    if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return -1;
    return ::_read(fd, into, unsigned(size));
#else
    for (;;) {
        const ssize_t n = ::pread(fd, into, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
#endif
}

bool isRegular(int fd)
{
#if defined(_WIN32)
    struct _stat64 st {};
    return ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// FNV-1a over the bytes of the file, read in pieces; none when it can't be
// read or its size is not `size`.
std::optional<std::uint64_t> hashOf(int fd, std::uint64_t size)
{
    std::uint64_t h = 1469598103934665603ull;
    std::vector<char> piece(std::size_t(1) << 16);
    std::uint64_t at = 0;
    for (;;) {
        const long long n = readAt(fd, piece.data(), piece.size(), at);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        for (long long k = 0; k < n; ++k) {
            h ^= static_cast<unsigned char>(piece[std::size_t(k)]);
            h *= 1099511628211ull;
        }
        at += std::uint64_t(n);
    }
    if (at != size)
        return std::nullopt;
    return h;
}

bool sameBytes(const std::string &path, const BlockContent &block)
{
    const detail::Descriptor file = openForReading(path);
    if (!file)
        return false;
    const int fd = file.get();
    std::vector<char> a(std::size_t(1) << 16), b(a.size());
    std::uint64_t at = 0;
    bool same = true;
    while (same && at < block.size) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(a.size(), block.size - at));
        const long long n = readAt(fd, a.data(), want, at);
        const long long m = readAt(block.fd, b.data(), want, at);
        same = n == static_cast<long long>(want) && m == static_cast<long long>(want)
               && std::memcmp(a.data(), b.data(), want) == 0;
        at += want;
    }
    char extra;
    same = same && readAt(fd, &extra, 1, at) == 0;
    return same;
}

// The pictures of one save name found in its folder, to be claimed by the
// blocks that hold their bytes: by size until a block of that size asks,
// then by size and hash.
struct Existing {
    std::map<std::uint64_t, std::vector<std::uint32_t>> unhashed;                 // stamps by size
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> hashed; // by size and hash
};

// What is known of one save name in one folder.
struct Entry {
    StampSet stamps;
    std::optional<Existing> existing;
};

// The view: the entries of the folders and save names asked for, by the
// folder as the system finds it and the save name's part in it.
class View {
public:
    // The entry of the name's folder and save name, its stamps read when
    // not known yet (and the pictures to be claimed with them, when asked).
    Entry &lookup(const PictureName &name, bool keepExisting = false)
    {
        const Folder folder = folderOf(name);
        const std::string where = PictureFolderPath(name);
        auto it = m_entries.find({where, folder.prefix});
        const bool known = it != m_entries.end();
        if (!known)
            it = m_entries.emplace(std::make_pair(where, folder.prefix), Entry()).first;
        Entry &entry = it->second;
        if (!known || (keepExisting && !entry.existing))
            read(where, folder.prefix, entry, !known, keepExisting && !entry.existing);
        return entry;
    }

    // What was read of the stamps is stale: they are read again; the
    // pictures to be claimed stay those found first.
    StampSet &reread(const PictureName &name)
    {
        Entry &entry = lookup(name);
        entry.stamps = StampSet();
        read(PictureFolderPath(name), folderOf(name).prefix, entry, true, false);
        return entry.stamps;
    }

    std::mutex lock;

private:
    static void read(const std::string &where, const std::string &prefix, Entry &entry, bool stamps, bool existing)
    {
        if (existing)
            entry.existing.emplace();
        std::error_code error;
        fs::directory_iterator it(where, error), end;
        for (; !error && it != end; it.increment(error)) {
            const std::string fileName = it->path().filename().string();
            // What killed writers left in the folder goes now that it is read.
            if (stamps)
                RemoveLeftover(where, fileName);
            const std::optional<std::uint32_t> stamp = StampOfFileName(fileName, prefix);
            if (!stamp)
                continue;
            if (stamps)
                entry.stamps.Add(*stamp);
            if (!existing)
                continue;
            std::error_code e;
            if (it->symlink_status(e).type() != fs::file_type::regular)
                continue;
            const std::uintmax_t size = it->file_size(e);
            if (!e)
                entry.existing->unhashed[size].push_back(*stamp);
        }
    }

    std::map<std::pair<std::string, std::string>, Entry> m_entries;
};

View &view()
{
    static View v;
    return v;
}

// The view's stamps for the folder and save name of `name`, read again
// when the folder was emptied since it was read. Call with the view locked.
StampSet &stampsFor(View &v, const PictureName &name, bool written, const GivenStamps *given)
{
    StampSet &stamps = v.lookup(name).stamps;
    // Names only reserved (a listing) are not in the folder to be found.
    if (!written)
        return stamps;
    // The stamp the search starts from counts as taken, yet nothing stands
    // under its name: the folder was emptied since it was read, and is read
    // again. Not asked when the caller's own last search found the stamp
    // taken or took it (the pictures of one tick).
    const bool known = given && given->any && name.stamp >= given->first && name.stamp <= given->last;
    if (stamps.Contains(name.stamp) && !known && !nameTaken(name.Path()))
        return v.reread(name);
    return stamps;
}

[[noreturn]] void allTaken(const PictureName &name)
{
    errno = EEXIST;
    throw platform::EFCreateError(name.FileName(), "jeder Name " + name.saveName + "_0.jpg bis " + name.saveName
                                                       + "_4294967295.jpg ist im Ordner schon vergeben");
}

} // namespace

std::string PictureFolderPath(const PictureName &name)
{
    const std::string folder = folderOf(name).path;
    if (folder.empty())
        return name.base.empty() ? std::string(".") : name.base;
    return ResolvedPath(name.base, folder);
}

std::string LinkUnderFreeName(PendingFile &file, const PictureName &name, GivenStamps *given)
{
    View &v = view();
    std::lock_guard<std::mutex> guard(v.lock);
    StampSet &stamps = stampsFor(v, name, true, given);
    PictureName candidate = name;
    for (;;) {
        const std::optional<std::uint32_t> stamp = stamps.FirstFree(candidate.stamp);
        if (!stamp)
            allTaken(name);
        candidate.stamp = *stamp;
        const bool linked = file.Link(candidate.Path());
        if (!linked && errno != EEXIST)
            ThrowCreateError(candidate.FileName(), errno);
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
    View &v = view();
    std::lock_guard<std::mutex> guard(v.lock);
    StampSet &stamps = stampsFor(v, name, false, nullptr);
    const std::optional<std::uint32_t> stamp = stamps.FirstFree(name.stamp);
    if (!stamp)
        allTaken(name);
    stamps.Add(*stamp);
    PictureName reserved = name;
    reserved.stamp = *stamp;
    return reserved.FileName();
}

void KeepExistingPictures(const PictureName &name)
{
    View &v = view();
    std::lock_guard<std::mutex> guard(v.lock);
    v.lookup(name, true);
}

std::string ClaimExistingPicture(const PictureName &name, const BlockContent &block)
{
    View &v = view();
    std::lock_guard<std::mutex> guard(v.lock);
    Entry &entry = v.lookup(name);
    if (!entry.existing)
        return {};
    Existing &existing = *entry.existing;
    PictureName picture = name;
    // The pictures of the block's size are hashed when the first block of
    // that size asks.
    if (auto it = existing.unhashed.find(block.size); it != existing.unhashed.end()) {
        for (const std::uint32_t stamp : it->second) {
            picture.stamp = stamp;
            const detail::Descriptor file = openForReading(picture.Path());
            if (!file)
                continue;
            std::optional<std::uint64_t> h;
            if (isRegular(file.get()))
                h = hashOf(file.get(), block.size);
            if (h)
                existing.hashed.emplace(std::pair{block.size, *h}, stamp);
        }
        existing.unhashed.erase(it);
    }
    if (existing.hashed.empty())
        return {};
    const std::optional<std::uint64_t> blockHash = hashOf(block.fd, block.size);
    if (!blockHash)
        return {};
    auto [from, to] = existing.hashed.equal_range({block.size, *blockHash});
    for (auto it = from; it != to; ++it) {
        picture.stamp = it->second;
        if (sameBytes(picture.Path(), block)) {
            existing.hashed.erase(it);
            return picture.FileName();
        }
    }
    return {};
}

} // namespace decode
