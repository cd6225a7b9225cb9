#include "FolderView.h"

#include "decode/Descriptor.h"

#include "PendingFile.h"
#include "PictureFiles.h"

#include "platform/core/Errors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// How much the view holds at most of one folder and save name.
FolderViewBounds &bounds()
{
    static FolderViewBounds b;
    return b;
}

constexpr std::uint64_t allStamps = std::uint64_t(1) << 32;

// What is known of the stamps of one save name in one folder: those the
// folder held when it was read, from `origin` on (going on at 0 past the
// largest) as far as the view's bound of runs reached, and those this
// process took, found taken or reserved since (a listing's names are in
// no folder to be found again).
struct Stamps {
    bool read = false;
    std::uint32_t origin = 0;
    // The folder's stamps origin .. origin + span - 1 are known; all of
    // them when span is allStamps.
    std::uint64_t span = 0;
    StampSet folder; // as distances from origin
    StampSet own;
};

// The pictures of one save name found in its folder when first asked for,
// to be claimed by the blocks that hold their bytes. A folder of up to the
// view's bound of pictures is held whole: by size until a block of that
// size asks, then by size and hash. A larger one is held as a filter of
// the sizes it has; the pictures of a size that passes it are found by
// reading the folder again when a block of that size asks, leaving out
// those changed since the first reading (so also every picture written
// since) and those claimed.
struct Existing {
    struct Picture {
        std::uint64_t size;
        std::uint32_t stamp;
    };
    bool whole = true;
    std::vector<Picture> unhashed;       // whole: by size, in the folder's order within one
    std::vector<std::uint64_t> sizeBits; // not whole: a bit for each size the folder had
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> hashed; // by size and hash
    std::set<std::uint64_t> hashedSizes; // not whole: sizes whose pictures are all in `hashed`
    StampSet claimed;                    // not whole
    std::int64_t listedAt = 0;           // not whole: when the first reading began (ns since 1970)
};

constexpr std::size_t sizeFilterBits = std::size_t(1) << 20;

std::size_t sizeBit(std::uint64_t size)
{
    return std::size_t((size * 0x9E3779B97F4A7C15ull) >> 44) & (sizeFilterBits - 1);
}

// What is known of one save name in one folder.
struct Entry {
    Stamps stamps;
    std::optional<Existing> existing;
};

// The folder's entries, one name at a time.
template <typename Each>
void forEachName(const std::string &where, Each each)
{
    std::error_code error;
    fs::directory_iterator it(where, error), end;
    for (; !error && it != end; it.increment(error))
        each(*it, it->path().filename().string());
}

// A picture of the folder: a regular file (never a symbolic link), its
// size and when it last changed (ns since 1970; 0 where not known).
struct Found {
    std::uint64_t size = 0;
    std::int64_t changed = 0;
};

std::optional<Found> pictureFile(const fs::directory_entry &file)
{
#if !defined(_WIN32)
    struct stat st {};
    if (::lstat(file.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Found{std::uint64_t(st.st_size), std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
#else
    std::error_code e;
    if (file.symlink_status(e).type() != fs::file_type::regular)
        return std::nullopt;
    const std::uintmax_t size = file.file_size(e);
    if (e)
        return std::nullopt;
    return Found{std::uint64_t(size), 0};
#endif
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The folder a view's entry stands for.
struct Place {
    std::string where; // as the system finds it
    std::string prefix;
};

// Reads the folder's stamps from `origin` on into the entry, as many runs
// of them as the bound allows; what this process added is kept.
void readStamps(const Place &place, Stamps &s, std::uint32_t origin)
{
    s.read = true;
    s.origin = origin;
    s.span = allStamps;
    s.folder = StampSet();
    const std::size_t bound = std::max<std::size_t>(bounds().stampRuns, 1);
    forEachName(place.where, [&](const fs::directory_entry &, const std::string &fileName) {
        // What killed writers left in the folder goes now that it is read.
        RemoveLeftover(place.where, fileName);
        const std::optional<std::uint32_t> stamp = StampOfFileName(fileName, place.prefix);
        if (!stamp)
            return;
        const std::uint32_t distance = *stamp - origin;
        if (distance >= s.span)
            return;
        s.folder.Add(distance);
        // Past the bound the farthest run is let go, and with it what is
        // known from there on.
        if (s.folder.Runs() > bound)
            s.span = *s.folder.DropLastRun();
    });
}

// The first stamp from `from` on that is taken neither in the folder nor
// by this process (going on at 0 past the largest); the folder is read
// again where the search goes past what is known of it. None when every
// stamp is taken.
std::optional<std::uint32_t> firstFree(const Place &place, Stamps &s, std::uint32_t from)
{
    std::uint32_t at = from;
    std::uint64_t passed = 0; // stamps from `from` on found taken
    while (passed < allStamps) {
        if (std::uint32_t(at - s.origin) >= s.span)
            readStamps(place, s, at);
        const std::uint32_t distance = at - s.origin;
        const std::optional<std::uint32_t> free = s.folder.FirstFree(distance);
        if (!free)
            return std::nullopt;
        // Taken up to where the folder is not known: read on from there.
        const std::uint32_t next = *free >= s.span ? std::uint32_t(s.origin + s.span) : s.origin + *free;
        const std::optional<std::uint32_t> notOwn = s.own.FirstFree(next);
        if (!notOwn)
            return std::nullopt;
        if (*notOwn == next && *free < s.span)
            return next;
        passed += std::uint32_t(*notOwn - at);
        at = *notOwn;
    }
    return std::nullopt;
}

bool contains(const Stamps &s, std::uint32_t stamp)
{
    const std::uint32_t distance = stamp - s.origin;
    return s.own.Contains(stamp) || (distance < s.span && s.folder.Contains(distance));
}

// The view: the entries of the folders and save names asked for, by the
// folder as the system finds it and the save name's part in it.
class View {
public:
    Entry &lookup(const PictureName &name, Place &place)
    {
        place = Place{PictureFolderPath(name), folderOf(name).prefix};
        return m_entries[{place.where, place.prefix}];
    }

    std::mutex lock;

private:
    std::map<std::pair<std::string, std::string>, Entry> m_entries;
};

View &view()
{
    static View v;
    return v;
}

// The view's stamps for the folder and save name of `name`, read from the
// name's stamp on when not known there, and read again when the folder was
// emptied since it was read. Call with the view locked.
Stamps &stampsFor(View &v, const PictureName &name, Place &place, bool written, const GivenStamps *given)
{
    Stamps &stamps = v.lookup(name, place).stamps;
    if (!stamps.read || std::uint32_t(name.stamp - stamps.origin) >= stamps.span)
        readStamps(place, stamps, name.stamp);
    // Names only reserved (a listing) are not in the folder to be found.
    if (!written)
        return stamps;
    // The stamp the search starts from counts as taken, yet nothing stands
    // under its name: the folder was emptied since it was read, and is read
    // again. Not asked when the caller's own last search found the stamp
    // taken or took it (the pictures of one tick).
    const bool known = given && given->any && name.stamp >= given->first && name.stamp <= given->last;
    if (contains(stamps, name.stamp) && !known && !nameTaken(name.Path())) {
        stamps.own = StampSet();
        readStamps(place, stamps, name.stamp);
    }
    return stamps;
}

// The first reading of the pictures to be claimed.
void keepExisting(const Place &place, Existing &x)
{
    x.listedAt = nowNs();
    x.sizeBits.assign(sizeFilterBits / 64, 0);
    const std::size_t bound = bounds().pictures;
    forEachName(place.where, [&](const fs::directory_entry &file, const std::string &fileName) {
        const std::optional<std::uint32_t> stamp = StampOfFileName(fileName, place.prefix);
        if (!stamp)
            return;
        const std::optional<Found> found = pictureFile(file);
        if (!found)
            return;
        const std::size_t bit = sizeBit(found->size);
        x.sizeBits[bit / 64] |= std::uint64_t(1) << (bit % 64);
        if (!x.whole)
            return;
        if (x.unhashed.size() < bound) {
            x.unhashed.push_back({found->size, *stamp});
        } else {
            x.whole = false;
            std::vector<Existing::Picture>().swap(x.unhashed);
        }
    });
    if (x.whole) {
        std::vector<std::uint64_t>().swap(x.sizeBits);
        std::stable_sort(x.unhashed.begin(), x.unhashed.end(),
                         [](const Existing::Picture &a, const Existing::Picture &b) { return a.size < b.size; });
    }
}

// The hash of the picture of `stamp` when it is a regular file of `size`
// bytes.
std::optional<std::uint64_t> pictureHash(PictureName picture, std::uint32_t stamp, std::uint64_t size)
{
    picture.stamp = stamp;
    const detail::Descriptor file = openForReading(picture.Path());
    if (!file || !isRegular(file.get()))
        return std::nullopt;
    return hashOf(file.get(), size);
}

// The pictures of the block's size go into `hashed`, each read for its
// hash: from what the first reading held, or (a folder too large to be
// held) by reading the folder again. Of a size with more pictures than the
// bound, only those with the block's hash are held, and the folder is read
// again for the next block of that size.
void hashPicturesOfSize(const Place &place, const Stamps &stamps, Existing &x, const PictureName &name,
                        std::uint64_t size, const std::function<std::optional<std::uint64_t>()> &blockHash)
{
    if (x.whole) {
        const auto bySize = [](const Existing::Picture &p, std::uint64_t s) { return p.size < s; };
        const auto from = std::lower_bound(x.unhashed.begin(), x.unhashed.end(), size, bySize);
        auto to = from;
        for (; to != x.unhashed.end() && to->size == size; ++to) {
            if (const std::optional<std::uint64_t> h = pictureHash(name, to->stamp, size))
                x.hashed.emplace(std::pair{size, *h}, to->stamp);
        }
        x.unhashed.erase(from, to);
        return;
    }
    const std::size_t bit = sizeBit(size);
    if (!(x.sizeBits[bit / 64] >> (bit % 64) & 1) || x.hashedSizes.count(size))
        return;
    // What is held of other sizes makes room; those of this size held
    // before are read again with the rest of them.
    const std::size_t bound = bounds().pictures;
    if (x.hashed.size() >= bound) {
        x.hashed.clear();
        x.hashedSizes.clear();
    }
    x.hashed.erase(x.hashed.lower_bound({size, 0}), x.hashed.upper_bound({size, UINT64_MAX}));
    bool all = true;
    forEachName(place.where, [&](const fs::directory_entry &file, const std::string &fileName) {
        const std::optional<std::uint32_t> stamp = StampOfFileName(fileName, place.prefix);
        if (!stamp || x.claimed.Contains(*stamp) || stamps.own.Contains(*stamp))
            return;
        const std::optional<Found> found = pictureFile(file);
        if (!found || found->size != size || found->changed > x.listedAt)
            return;
        const std::optional<std::uint64_t> h = pictureHash(name, *stamp, size);
        if (!h)
            return;
        if (x.hashed.size() < bound) {
            x.hashed.emplace(std::pair{size, *h}, *stamp);
            return;
        }
        all = false;
        if (*h == blockHash())
            x.hashed.emplace(std::pair{size, *h}, *stamp);
    });
    if (all)
        x.hashedSizes.insert(size);
}

[[noreturn]] void allTaken(const PictureName &name)
{
    errno = EEXIST;
    throw platform::EFCreateError(name.FileName(),
                                  "jeder Name " + name.saveName + "_0.jpg bis " + name.saveName
                                      + "_4294967295.jpg ist im Ordner schon vergeben",
                                  EEXIST);
}

} // namespace

std::string PictureFolderPath(const PictureName &name)
{
    const std::string folder = folderOf(name).path;
    if (folder.empty())
        return name.base.empty() ? std::string(".") : name.base;
    return ResolvedPath(name.base, folder);
}

FolderViewBounds SetFolderViewBounds(FolderViewBounds b)
{
    View &v = view();
    std::lock_guard<std::mutex> guard(v.lock);
    return std::exchange(bounds(), b);
}

std::string LinkUnderFreeName(PendingFile &file, const PictureName &name, GivenStamps *given)
{
    View &v = view();
    std::lock_guard<std::mutex> guard(v.lock);
    Place place;
    Stamps &stamps = stampsFor(v, name, place, true, given);
    PictureName candidate = name;
    for (;;) {
        const std::optional<std::uint32_t> stamp = firstFree(place, stamps, candidate.stamp);
        if (!stamp)
            allTaken(name);
        candidate.stamp = *stamp;
        const bool linked = file.Link(candidate.Path());
        if (!linked && errno != EEXIST)
            ThrowCreateError(candidate.FileName(), errno);
        // A name taken meanwhile by someone else is passed over.
        stamps.own.Add(candidate.stamp);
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
    Place place;
    Stamps &stamps = stampsFor(v, name, place, false, nullptr);
    const std::optional<std::uint32_t> stamp = firstFree(place, stamps, name.stamp);
    if (!stamp)
        allTaken(name);
    stamps.own.Add(*stamp);
    PictureName reserved = name;
    reserved.stamp = *stamp;
    return reserved.FileName();
}

void KeepExistingPictures(const PictureName &name)
{
    View &v = view();
    std::lock_guard<std::mutex> guard(v.lock);
    Place place;
    Entry &entry = v.lookup(name, place);
    if (!entry.existing)
        keepExisting(place, entry.existing.emplace());
}

std::string ClaimExistingPicture(const PictureName &name, const BlockContent &block)
{
    View &v = view();
    std::lock_guard<std::mutex> guard(v.lock);
    Place place;
    Entry &entry = v.lookup(name, place);
    if (!entry.existing)
        return {};
    Existing &existing = *entry.existing;
    // The block is read for its hash once, and only when a picture of its
    // size is there.
    std::optional<std::optional<std::uint64_t>> hash;
    const auto blockHash = [&hash, &block] {
        if (!hash)
            hash = hashOf(block.fd, block.size);
        return *hash;
    };
    // The pictures of the block's size are hashed when the first block of
    // that size asks.
    hashPicturesOfSize(place, entry.stamps, existing, name, block.size, blockHash);
    if (existing.hashed.lower_bound({block.size, 0}) == existing.hashed.upper_bound({block.size, UINT64_MAX}))
        return {};
    if (!blockHash())
        return {};
    auto [from, to] = existing.hashed.equal_range({block.size, *blockHash()});
    PictureName picture = name;
    for (auto it = from; it != to; ++it) {
        picture.stamp = it->second;
        if (sameBytes(picture.Path(), block)) {
            if (!existing.whole)
                existing.claimed.Add(it->second);
            existing.hashed.erase(it);
            return picture.FileName();
        }
    }
    return {};
}

} // namespace decode
