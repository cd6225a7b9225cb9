#pragma once
// Reading a file whole through stdio, as the recordings are loaded.
// Internal to decode/ (and the test support built on it).

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace decode::detail {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file for reading; a directory is no file to read.
inline File OpenForReading(const std::string &fileName)
{
    File f(std::fopen(fileName.c_str(), "rb"));
#if !defined(_WIN32)
    struct stat st {};
    if (f && fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode))
        f.reset();
#endif
    return f;
}

// Reads until a read comes back short, as the 512-byte read loop does; a
// read falls short only at the end of the file or on a failure, so larger
// pieces give the same bytes. The file's size sizes the first read.
// `room(used, capacity)` makes room for `capacity` bytes, keeping the `used`
// ones read so far, and returns where they lie. Returns how many were read;
// `readError` is the system's error number when a read failed (a short read
// is then no end of the file), 0 otherwise.
template <class Room>
std::size_t ReadUntilShort(std::FILE *f, Room &&room, int &readError)
{
    readError = 0;
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::size_t capacity = 1 << 16;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        if (size > 0)
            capacity = std::size_t(size) + 1;
    }
    std::size_t used = 0;
    for (;; capacity *= 2) {
        char *buffer = room(used, capacity);
        errno = 0;
        used += std::fread(buffer + used, 1, capacity - used, f);
        if (std::ferror(f)) {
            readError = errno ? errno : EIO;
            return used;
        }
        if (used < capacity)
            return used;
    }
}

} // namespace decode::detail
