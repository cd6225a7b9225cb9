#include "Recording.h"
#include "FileRead.h"
#include "decode/RegularFile.h"

#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace decode {

namespace {

using detail::File;
using detail::ReadUntilShort;

// Opens a recording the window reads: only a regular file, and without
// waiting (a FIFO with no writer would hold the window at its open). On
// failure `reason` says why, in words.
File openRegular(const std::string &fileName, std::string &reason)
{
#if defined(_WIN32)
    File f = detail::OpenForReading(fileName);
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

// The whole file; throws platform::EFReadError when a read fails.
std::string readAll(std::FILE *f, const std::string &fileName)
{
    std::string out;
    int readError = 0;
    out.resize(ReadUntilShort(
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

std::string LoadBinaryRecording(const std::string &fileName)
{
    std::string reason;
    File f = openRegular(fileName, reason);
    if (!f)
        return {};
    return readAll(f.get(), fileName);
}

} // namespace decode
