// In-process speed of the block scanner on generated recordings: the median
// of seven scans each, in MB/s.
//
//   bravelko-scan-bench

#include "bench/Support.h"
#include "decode/Scanner.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// About 60 MB of device hex text in one block (20 MiB of picture bytes).
std::string hexRecording()
{
    return "CAM_B\r\n" + bench::HexText(bench::RandomBytes(1).Next(20u << 20)) + "CAM_E\r\n";
}

// About 20 MB of binary blocks, 1000 of them, with a command echo before each.
std::string binaryRecording()
{
    const std::string picture = bench::RandomBytes(2).Next(20000);
    std::string out;
    for (int k = 0; k < 1000; ++k)
        out += "BILD\rCAM_B\r\n" + picture + "CAM_E";
    return out;
}

double medianMs(const std::string &text, decode::ScanMode mode)
{
    std::vector<double> ms;
    ms.reserve(7);
    for (int run = 0; run < 7; ++run)
        ms.push_back(bench::TimeMs([&] { decode::ScanBlocks(text, mode, [](std::string_view) { return true; }); }));
    return bench::Median(ms);
}

} // namespace

int main(int argc, char **)
{
    if (argc != 1) {
        std::fprintf(stderr, "Aufruf: bravelko-scan-bench\n");
        return 2;
    }
    const std::string hex = hexRecording();
    const std::string binary = binaryRecording();
    struct Case {
        const char *name;
        const std::string *text;
        decode::ScanMode mode;
    } cases[] = {
        {"Konvertierung, Hex-Text", &hex, decode::ScanMode::ConvertHex},
        {"Konvertierung, Binärdaten", &binary, decode::ScanMode::ConvertBinary},
        {"Live-Scan, Hex-Text", &hex, decode::ScanMode::LiveHex},
        {"Live-Scan, fortlaufend", &hex, decode::ScanMode::LiveRaw},
    };
    std::printf("%-28s %10s %10s %12s   (Median aus 7 Läufen)\n", "Scan", "Eingabe MB", "Zeit ms", "MB/s");
    for (const Case &c : cases) {
        const double ms = medianMs(*c.text, c.mode);
        const double mb = double(c.text->size()) / 1e6;
        std::printf("%-28s %10.1f %10.2f %12.0f\n", c.name, mb, ms, mb / (ms / 1e3));
    }
    return 0;
}
