#include "Recording.h"

#include "platform/Errors.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace decode {

namespace {
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
} // namespace

std::string NormalizeText(std::string_view bytes)
{
    const void *nul = std::memchr(bytes.data(), 0, bytes.size());
    if (nul)
        bytes = bytes.substr(0, std::size_t(static_cast<const char *>(nul) - bytes.data()));
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

static std::string readAll(std::FILE *f)
{
    // Reads in 512-byte pieces until a piece comes back short; the stream's
    // own buffer keeps the number of system calls low.
    std::string out;
    char buffer[512];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        out.append(buffer, n);
        if (n < sizeof buffer)
            break;
    }
    return out;
}

std::string LoadTextRecording(const std::string &fileName)
{
    File f(std::fopen(fileName.c_str(), "rb"));
    if (!f)
        throw platform::EFOpenError(fileName);
    return NormalizeText(readAll(f.get()));
}

std::string LoadBinaryRecording(const std::string &fileName)
{
    File f(std::fopen(fileName.c_str(), "rb"));
    if (!f)
        return {};
    return readAll(f.get());
}

} // namespace decode
