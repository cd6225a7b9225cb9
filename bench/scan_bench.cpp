// In-process speed of the block scanner, and the fixtures of
// convert-bench.sh.
//
//   bravelko-scan-bench                 scans generated recordings, prints MB/s
//   bravelko-scan-bench --fixtures DIR  writes hex.txt, pairs.txt, binary.bin

#include "decode/Scanner.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace {

const std::string startMarker = "CAM_B\r\n";
const std::string endMarker = "CAM_E";

std::string randomBytes(std::size_t n, unsigned start)
{
    std::mt19937 rng(start);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// The device's hex text: pairs each followed by a space, 16 to a line,
// lines ended by CR LF.
std::string hexLines(std::string_view data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 3 + data.size() / 8 + 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
        if (i % 16 == 15)
            out += "\r\n";
    }
    return out;
}

// About 60 MB of hex text in one block (20 MiB of picture bytes).
std::string hexPairs() { return hexLines(randomBytes(20u << 20, 1)); }
std::string hexRecording(const std::string &pairs) { return startMarker + pairs + endMarker + "\r\n"; }

// About 20 MB of binary blocks, 1000 of them, with a command echo before each.
std::string binaryRecording()
{
    const std::string picture = randomBytes(20000, 2);
    std::string out;
    for (int k = 0; k < 1000; ++k)
        out += "BILD\r" + startMarker + picture + endMarker;
    return out;
}

bool writeFile(const std::string &name, const std::string &content)
{
    std::FILE *f = std::fopen(name.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok;
}

double bestSeconds(const std::string &text, decode::ScanMode mode, std::size_t &produced)
{
    double best = 1e9;
    for (int run = 0; run < 7; ++run) {
        produced = 0;
        const auto t0 = std::chrono::steady_clock::now();
        decode::ScanBlocks(text, mode, [&](std::string_view bytes) {
            produced += bytes.size();
            return true;
        });
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--fixtures") {
        const std::string dir = argv[2];
        const std::string pairs = hexPairs();
        const bool ok = writeFile(dir + "/pairs.txt", pairs) && writeFile(dir + "/hex.txt", hexRecording(pairs))
            && writeFile(dir + "/binary.bin", binaryRecording());
        if (!ok)
            std::fprintf(stderr, "Testdaten in %s konnten nicht geschrieben werden\n", dir.c_str());
        return ok ? 0 : 1;
    }
    if (argc != 1) {
        std::fprintf(stderr, "Aufruf: bravelko-scan-bench [--fixtures ORDNER]\n");
        return 2;
    }

    const std::string hex = hexRecording(hexPairs());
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
    std::printf("%-28s %10s %10s %12s\n", "Scan", "Eingabe MB", "Zeit ms", "MB/s");
    for (const Case &c : cases) {
        std::size_t produced = 0;
        const double s = bestSeconds(*c.text, c.mode, produced);
        const double mb = double(c.text->size()) / 1e6;
        std::printf("%-28s %10.1f %10.2f %12.0f\n", c.name, mb, s * 1e3, mb / s);
    }
    return 0;
}
