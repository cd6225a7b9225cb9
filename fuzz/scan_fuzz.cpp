// The block scanner: ScanBlocks() in every mode against the plain
// character-by-character scan, the live scan going on over a growing text
// against the scan from the start, and the conversion and live scans writing
// their pictures into a scratch folder.
//
// Input: three option bytes, then the text.
//   byte 0  bit 0    binary (conversion) / raw (live)
//           bit 1    run the live scan instead of the conversion scan
//           bits 2-3 picture folder: current folder, path, path with "/"
//           bit 4    live scan removes an incomplete picture
//           bit 5    put a filler before the text, so that the text falls
//                    on the border of the scanner's 64 KiB window
//           bits 6-7 the conversion modes are stopped after this block
//   byte 1  bits 0-1 the filler: hex payload, raw payload, plain text,
//                    plain text ending in a start marker
//           bits 2-7 where the text starts, around the border
//   byte 2  bits 0-1 the clock: fixed, fixed just below the wrap, counting,
//                    counting across the wrap
#include "FuzzSupport.h"

#include "decode/Scanner.h"
#include "platform/core/Errors.h"
#include "platform/core/Ticks.h"
#include "tests/ReferenceScan.h"
#include "tests/decode_testing/ConvertScan.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using decode::ScanMode;

constexpr std::size_t Window = 64 * 1024;

std::string filler(std::uint8_t how)
{
    static const char *const markerFirst[] = {"CAM_B\r\n", "CAM_B\r\n", "", ""};
    const std::string head = markerFirst[how & 3];
    const std::size_t length = head.size() + Window - 32 + (how >> 2);
    std::string s = head;
    switch (how & 3) {
    case 0:
        while (s.size() < length)
            s += "A5 ";
        break;
    case 1:
    case 2:
        while (s.size() < length)
            s += char('a' + s.size() % 26);
        break;
    default:
        while (s.size() < length - 5)
            s += 'x';
        s += "CAM_B";
        break;
    }
    s.resize(length);
    return s;
}

bool isLive(ScanMode mode)
{
    return mode == ScanMode::LiveHex || mode == ScanMode::LiveRaw;
}

void checkScanBlocks(std::string_view text, ScanMode mode, const Blocks &expected, unsigned stopAfter)
{
    Blocks got;
    const bool toEnd = decode::ScanBlocks(text, mode, [&](std::string_view bytes) {
        got.emplace_back(bytes);
        return true;
    });
    FUZZ_CHECK(got == expected);
    // The live modes end at their block; the conversion modes go on.
    FUZZ_CHECK(toEnd == !(isLive(mode) && !expected.empty()));

    if (!isLive(mode) && stopAfter < expected.size()) {
        Blocks part;
        const bool partToEnd = decode::ScanBlocks(text, mode, [&](std::string_view bytes) {
            part.emplace_back(bytes);
            return part.size() <= stopAfter;
        });
        FUZZ_CHECK(!partToEnd);
        FUZZ_CHECK(part == Blocks(expected.begin(), expected.begin() + std::ptrdiff_t(stopAfter) + 1));
    }
}

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The name of a written picture: folder, save name, "_", decimal stamp, ".jpg".
void checkName(const std::string &name, const std::string &directory, const std::string &saveName)
{
    std::string prefix = directory;
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';
    prefix += saveName + "_";
    FUZZ_CHECK(name.size() > prefix.size() + 4);
    FUZZ_CHECK(name.compare(0, prefix.size(), prefix) == 0);
    FUZZ_CHECK(name.compare(name.size() - 4, 4, ".jpg") == 0);
    const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    FUZZ_CHECK(stamp.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(stamp == "0" || stamp[0] != '0');
}

std::vector<fs::path> picturesInScratch()
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(fuzz::ScratchFolder::Path()))
        files.push_back(entry.path());
    return files;
}

struct Written {
    std::string name;
    std::string bytes;
};

void checkWritten(const std::vector<Written> &written, const Blocks &expected, const std::string &directory,
                  const std::string &saveName)
{
    FUZZ_CHECK(written.size() == expected.size());
    std::set<std::string> names;
    for (std::size_t k = 0; k < written.size(); ++k) {
        FUZZ_CHECK(written[k].bytes == expected[k]);
        checkName(written[k].name, directory, saveName);
        names.insert(fs::path(written[k].name).filename().string());
        FUZZ_CHECK(readFile(fuzz::ScratchFolder::Path() / fs::path(written[k].name).filename()) == expected[k]);
    }
    // No picture replaced another, and nothing else was left.
    FUZZ_CHECK(names.size() == written.size());
    FUZZ_CHECK(picturesInScratch().size() == written.size());
}

// The live scan that goes on where it stopped, over the text growing piece
// by piece, must give at every length what a scan from the start gives.
// `how` picks the piece sizes.
void checkGoingOn(std::string_view text, ScanMode mode, std::uint8_t how)
{
    decode::ScanProgress progress;
    const std::size_t step = std::max<std::size_t>(1, text.size() / 48);
    std::size_t length = 0;
    unsigned k = how;
    while (length < text.size()) {
        k = k * 1103515245u + 12345u;
        length = std::min(text.size(), length + 1 + (k >> 16) % (2 * step));
        // A copy of its own at every length: the text may move as it grows.
        const std::string part(text.substr(0, length));
        Blocks full, going;
        auto into = [](Blocks &blocks) {
            return [&blocks](std::string_view b) {
                blocks.emplace_back(b);
                return true;
            };
        };
        const bool fullEnd = decode::ScanBlocks(part, mode, into(full));
        const bool goingEnd = decode::ScanBlocks(part, mode, into(going), progress);
        FUZZ_CHECK(going == full);
        FUZZ_CHECK(goingEnd == fullEnd);
        FUZZ_CHECK(progress.Resumable() <= part.size());
    }
}

// `expected`: the reference's blocks for each mode, in the order of ScanMode.
void checkFileScans(std::string_view text, std::uint8_t options, std::uint8_t clock, const Blocks expected[4])
{
    const bool binary = options & 1;
    const bool live = options & 2;
    const std::string scratch = fuzz::ScratchFolder::Path().string();
    std::string directory;
    switch ((options >> 2) & 3) {
    case 0: break; // the current folder, which is the scratch folder
    case 2: directory = scratch + "/"; break;
    default: directory = scratch; break;
    }

    std::uint32_t tick = (clock & 1) ? 0xFFFFFFFEu : 5000u;
    const bool counting = clock & 2;
    platform::SetTickSource([&] { return counting ? tick++ : tick; });

    std::vector<Written> written;
    auto display = [&](const std::string &name, std::string_view bytes) {
        written.push_back({name, std::string(bytes)});
    };
    try {
        if (live) {
            decode::LiveOptions o;
            o.raw = binary;
            o.directory = directory;
            int handOvers = 0;
            const bool wrote = decode::LiveScan(text, o, display, [&] { ++handOvers; });
            const Blocks &blocks = expected[int(binary ? ScanMode::LiveRaw : ScanMode::LiveHex)];
            FUZZ_CHECK(wrote == !blocks.empty());
            FUZZ_CHECK(handOvers == int(wrote));
            checkWritten(written, blocks, directory, o.saveName);
        } else {
            decode::ConvertOptions o;
            o.binary = binary;
            o.directory = directory;
            decode::ConvertScan(text, o, display);
            checkWritten(written, expected[int(binary ? ScanMode::ConvertBinary : ScanMode::ConvertHex)], directory,
                         o.saveName);
        }
    } catch (const platform::EPlatformError &e) {
        // The scratch folder takes every picture: no error is expected.
        fuzz::Fail(e.what(), __FILE__, __LINE__);
    }
    platform::SetTickSource({});
    fuzz::ScratchFolder::Empty();
}

} // namespace

int FuzzOne(const std::uint8_t *data, std::size_t size)
{
    static const bool inScratch = [] {
        fs::current_path(fuzz::ScratchFolder::Path());
        return true;
    }();
    (void)inScratch;
    if (size < 3)
        return 0;
    const std::uint8_t options = data[0];
    std::string text = (options & 32) ? filler(data[1]) : std::string();
    text.append(fuzz::AsText(data + 3, size - 3));

    constexpr ScanMode modes[4] = {ScanMode::ConvertHex, ScanMode::ConvertBinary, ScanMode::LiveHex, ScanMode::LiveRaw};
    Blocks expected[4];
    for (ScanMode mode : modes) {
        expected[int(mode)] = referenceScan(text, mode);
        checkScanBlocks(text, mode, expected[int(mode)], options >> 6);
    }
    checkGoingOn(text, ScanMode::LiveHex, data[1]);
    checkGoingOn(text, ScanMode::LiveRaw, data[2]);
    checkFileScans(text, options, data[2], expected);
    return 0;
}
