// The streamed conversion engine on its own (no files written), and the
// recordings its benchmarks run on.
//
//   bravelko-stream-bench [--hex|--binary|--auto] [--piece BYTES] DATEI
//       streams the recording, prints blocks, bytes, time and MB/s
//   bravelko-stream-bench --make KIND MB DATEI
//       writes a recording of about MB megabytes, piece by piece (flat
//       memory also for recordings of several GB):
//         hex      one block of device hex text (16 pairs a line, CR LF)
//         hexwide  one block, 32 pairs a line, two spaces before CR LF
//         hexlf    one block, 16 pairs a line, LF only, small letters
//         hexblocks  device hex text, blocks of 100,000 picture bytes
//         binary   blocks of 20,000 raw bytes behind a command echo
//         pairs-LAYOUT  the pairs of that layout alone, for xxd -r -p

#include "bench/StreamArguments.h"
#include "bench/Support.h"
#include "decode/scan/Stream.h"
#include "platform/core/Errors.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "Aufruf: bravelko-stream-bench [--hex|--binary|--auto] [--piece BYTES] DATEI\n"
                 "       bravelko-stream-bench --make hex|hexwide|hexlf|hexblocks|binary|pairs-LAYOUT MB DATEI\n");
    return 2;
}

int make(const std::string &kind, double megabytes, const std::string &fileName)
{
    std::FILE *f = std::fopen(fileName.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "%s kann nicht erstellt werden\n", fileName.c_str());
        return 1;
    }
    const std::uint64_t target = std::uint64_t(megabytes * 1e6);
    bench::RandomBytes random(1);
    std::string out;
    std::uint64_t written = 0;
    auto put = [&](const std::string &s) {
        if (std::fwrite(s.data(), 1, s.size(), f) != s.size())
            return false;
        written += s.size();
        return true;
    };
    bool ok = true;
    if (kind == "binary") {
        std::string picture = random.Next(20000);
        picture[0] = '\xFF', picture[1] = '\xD8';
        const std::string block = "BILD\rCAM_B\r\n" + picture + "CAM_E";
        while (ok && written + block.size() <= std::max<std::uint64_t>(target, block.size())) {
            out.clear();
            for (int k = 0;
                 k < 64 && written + out.size() + block.size() <= std::max<std::uint64_t>(target, block.size()); ++k)
                out += block;
            ok = put(out);
        }
    } else if (kind == "hexblocks") {
        const std::string block = "BILD\rCAM_B\r\n" + bench::HexText(random.Next(100000)) + "CAM_E";
        while (ok && written + block.size() <= std::max<std::uint64_t>(target, block.size()))
            ok = put(block);
    } else {
        // "pairs-LAYOUT": the pairs of that layout alone, for xxd -r -p.
        const bool pairsOnly = kind.rfind("pairs", 0) == 0;
        const std::string layout = kind == "pairs" ? "hex" : pairsOnly ? kind.substr(6) : kind;
        bench::HexLayout hex;
        if (layout == "hexwide")
            hex = {32, "  \r\n", false};
        else if (layout == "hexlf")
            hex = {16, "\n", true};
        if (layout != "hex" && layout != "hexwide" && layout != "hexlf") {
            std::fclose(f);
            return usage();
        }
        if (!pairsOnly)
            ok = put("CAM_B\r\n");
        int column = 0; // the same pairs in every layout: `random` is fresh here
        while (ok && written < target) {
            out.clear();
            bench::AppendHex(out, random.Next(1 << 16), hex, column);
            ok = put(out);
        }
        if (ok && !pairsOnly)
            ok = put("CAM_E\r\n");
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "%s kann nicht geschrieben werden\n", fileName.c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::string_view(argv[1]) == "--make")
        return make(argv[2], std::atof(argv[3]), argv[4]);

    decode::StreamOptions options;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (bench::StreamOption(argc, argv, i, options))
            continue;
        if (file.empty() && !arg.empty() && arg[0] != '-')
            file = std::string(arg);
        else
            return usage();
    }
    if (file.empty())
        return usage();

    // The bytes are counted as they come and dropped.
    struct Counting : decode::BlockReceiver {
        std::uint64_t blocks = 0, bytes = 0, largest = 0, lastEnd = 0, block = 0;
        bool Begin(std::uint64_t) override
        {
            block = 0;
            return true;
        }
        bool Bytes(std::string_view piece) override
        {
            block += piece.size();
            return true;
        }
        bool Complete(const decode::BlockInfo &info) override { return end(info, block); }
        bool Incomplete(const decode::BlockInfo &info) override { return end(info, 0); }
        bool end(const decode::BlockInfo &info, std::uint64_t size)
        {
            ++blocks;
            bytes += size;
            largest = std::max(largest, size);
            lastEnd = info.end;
            return true;
        }
    } counted;
    const bench::Clock::time_point start = bench::Clock::now();
    decode::StreamResult result;
    try {
        result = decode::StreamBlocks(file, options, counted);
    } catch (const platform::EPlatformError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds = bench::MillisecondsSince(start) / 1e3;
    std::printf(
        "%llu Blöcke (%llu unvollständig), %llu Bytes, größter Block %llu Bytes, letztes Ende bei %llu, "
        "Datei %llu Bytes, %.3f s, %.0f MB/s\n",
        (unsigned long long)counted.blocks, (unsigned long long)result.incomplete, (unsigned long long)counted.bytes,
        (unsigned long long)counted.largest, (unsigned long long)counted.lastEnd, (unsigned long long)result.fileSize,
        seconds, double(result.fileSize) / 1e6 / seconds);
    return 0;
}
