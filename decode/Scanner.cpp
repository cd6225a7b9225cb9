#include "Scanner.h"

#include "platform/Errors.h"
#include "platform/Ticks.h"

#include <cerrno>
#include <cstdio>

namespace decode {

namespace {

// Positions count from 1 as in the scan's description; at(p) is the
// character at position p, which must be within 1..L.
struct Text {
    std::string_view s;
    std::size_t L() const { return s.size(); }
    char at(std::size_t p) const { return s[p - 1]; }
    bool has(std::size_t p) const { return p >= 1 && p <= s.size(); }
    bool marker(std::size_t p, char last) const
    {
        return p + 4 <= s.size() && s.compare(p - 1, 4, "CAM_") == 0 && s[p + 3] == last;
    }
    bool spaceAt(std::size_t p) const { return has(p) && at(p) == ' '; }
};

} // namespace

unsigned char DecodeHexPair(char first, char second)
{
    auto digit = [](char c) -> unsigned {
        if (c >= '0' && c <= '9')
            return unsigned(c - '0');
        if (c >= 'A' && c <= 'F')
            return unsigned(c - 'A' + 10);
        if (c >= 'a' && c <= 'f')
            return unsigned(c - 'a' + 10);
        return 0;
    };
    return static_cast<unsigned char>(16 * digit(first) + digit(second));
}

std::string PictureName::FileName() const
{
    std::string name;
    if (!directory.empty()) {
        name = directory;
        if (name.back() != '/')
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

std::string WriteImageFile(const PictureName &name, std::string_view bytes, const DisplayStep &display)
{
    PictureName free = name;
    std::FILE *file = nullptr;
    // Never replace a picture: raise the stamp until the name is free.
    for (int tries = 0; tries < 100000; ++tries) {
        file = std::fopen(free.FileName().c_str(), "wbx");
        if (file || errno != EEXIST)
            break;
        ++free.stamp;
    }
    const std::string fileName = free.FileName();
    if (!file)
        throw platform::EFCreateError(fileName);

    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        throw platform::EWriteError();

    if (display)
        display(fileName, bytes);
    return fileName;
}

void ConvertScan(std::string_view recording, const ConvertOptions &options, const DisplayStep &display)
{
    const Text t{recording};
    const std::size_t L = t.L();
    bool inBlock = false;
    std::string raw;
    std::string image;

    std::size_t p = 1;
    while (p < L) {
        if (t.marker(p, 'B')) {
            inBlock = true;
            p += 7;
            if (p > L)
                break;
        }
        if (inBlock && t.marker(p, 'E')) {
            inBlock = false;
            const PictureName name = MakePictureName(options.saveName, options.directory);
            if (options.binary)
                image = raw;
            WriteImageFile(name, image, display);
            raw.clear();
            image.clear();
        } else if (inBlock) {
            raw += t.at(p);
            if (!options.binary && t.spaceAt(p + 2))
                image += char(DecodeHexPair(t.at(p), t.at(p + 1)));
        }
        ++p;
    }
}

bool LiveScan(std::string_view text, const LiveOptions &options, const DisplayStep &display, const HandOver &handOver)
{
    const Text t{text};
    const std::size_t L = t.L();
    const PictureName name = MakePictureName(options.saveName, options.directory);
    bool inBlock = false;
    std::string image;

    std::size_t p = 1;
    while (p < L) {
        if (t.marker(p, 'B')) {
            inBlock = true;
            p += 7;
            if (p > L)
                break;
        }
        if (inBlock && t.marker(p, 'E')) {
            WriteImageFile(name, image, display);
            if (handOver)
                handOver();
            return true;
        }
        if (options.raw)
            image += t.at(p);
        else if (inBlock && t.spaceAt(p + 2))
            image += char(DecodeHexPair(t.at(p), t.at(p + 1)));
        ++p;
    }
    return false;
}

} // namespace decode
