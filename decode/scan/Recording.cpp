#include "Recording.h"
#include "decode/RegularFile.h"
#include "TextMode.h"

#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace decode {

namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file for reading; a directory is no file to read.
File openForReading(const std::string &fileName)
{
    File f(std::fopen(fileName.c_str(), "rb"));
#if !defined(_WIN32)
    struct stat st {};
    if (f && fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode))
        f.reset();
#endif
    return f;
}

// Opens a recording the window reads: only a regular file, and without
// waiting (a FIFO with no writer would hold the window at its open). On
// failure `reason` says why, in words.
File openRegular(const std::string &fileName, std::string &reason)
{
#if defined(_WIN32)
    File f = openForReading(fileName);
    if (!f)
        reason = platform::SystemReason(errno);
    return f;
#else
    RegularFile file;
    if (!file.Open(fileName)) {
        reason = file.Reason();
        return nullptr;
    }
    File f(::fdopen(file.Descriptor(), "rb"));
    if (!f) {
        reason = platform::SystemReason(errno);
        return nullptr;
    }
    file.Release(); // the stream closes it now
    return f;
#endif
}

// Reads until a read comes back short, as the 512-byte read loop does; a
// read falls short only at the end of the file or on a failure, so larger
// pieces give the same bytes. The file's size sizes the first read.
// `room(used, capacity)` makes room for `capacity` bytes, keeping the `used`
// ones read so far, and returns where they lie. Returns how many were read;
// `readError` is the system's error number when a read failed (a short read
// is then no end of the file), 0 otherwise.
template <class Room>
std::size_t readUntilShort(std::FILE *f, Room &&room, int &readError)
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

// The whole file; throws platform::EFReadError when a read fails.
std::string readAll(std::FILE *f, const std::string &fileName)
{
    std::string out;
    int readError = 0;
    out.resize(readUntilShort(
        f,
        [&out](std::size_t, std::size_t capacity) {
            out.resize(capacity);
            return out.data();
        },
        readError));
    if (readError)
        throw platform::EFReadError(fileName, platform::SystemReason(readError));
    return out;
}

} // namespace

std::string LoadRecording(const std::string &fileName)
{
    std::string reason;
    File f = openRegular(fileName, reason);
    if (!f)
        throw platform::EFOpenError(fileName, reason);
    return readAll(f.get(), fileName);
}

std::string LoadTextRecording(const std::string &fileName)
{
    return text::Normalized(LoadRecording(fileName));
}

std::string LoadBinaryRecording(const std::string &fileName)
{
    std::string reason;
    File f = openRegular(fileName, reason);
    if (!f)
        return {};
    return readAll(f.get(), fileName);
}

RecordingFile::RecordingFile(const std::string &fileName, bool binary)
{
    File f = openForReading(fileName);
    if (!f)
        throw platform::EFOpenError(fileName);
    // Read into memory, not mapped: a mapped file that another program
    // shortens meanwhile takes the pages past its new end away, and the
    // scan would fault on them. The buffer is not filled with zeros first;
    // a large recording goes into large pages (see ByteBuffer).
    int readError = 0;
    const std::size_t size = readUntilShort(
        f.get(),
        [this](std::size_t, std::size_t capacity) {
            m_buffer.resize(capacity);
            return m_buffer.data();
        },
        readError);
    if (readError)
        throw platform::EFReadError(fileName, platform::SystemReason(readError));
    m_buffer.truncate(size);
    m_bytes = std::string_view(m_buffer.data(), size);
    if (binary)
        return;
    const char *p = text::FindOddByte(m_bytes);
    if (p != m_bytes.data() + m_bytes.size()) {
        m_copy = text::WithCrLf(m_bytes, p);
        m_bytes = m_copy;
        m_buffer.release();
    }
}

} // namespace decode
