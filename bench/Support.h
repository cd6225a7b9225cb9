#pragma once
// What the benchmarks share: timing, medians and the median of pairwise
// ratios, the CPU time and memory of this process, random bytes and hex
// text in the device's layouts. Plain C++ (POSIX), so that the benchmarks
// without Qt can use it too.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double MillisecondsSince(Clock::time_point start)
{
    return Milliseconds(Clock::now() - start);
}

// Milliseconds that one call of `work` takes.
template <class Work>
double TimeMs(Work &&work)
{
    const Clock::time_point start = Clock::now();
    work();
    return MillisecondsSince(start);
}

// The median (the mean of the middle two for an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double Slowest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// A and B measured in turn, A B A B: the median of the ratios B/A of each
// pair, that is how many times as fast A is.
inline double MedianRatio(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] > 0)
            ratios.push_back(b[i] / a[i]);
    return Median(ratios);
}

// User and system CPU seconds of this process (RUSAGE_SELF) or of its
// children that have ended (RUSAGE_CHILDREN).
inline double CpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in KiB: "VmRSS" (resident now) or "VmHWM"
// (the most resident so far); -1 where it can't be read.
inline long StatusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ':';
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// The largest resident set this process has had, in KiB.
inline long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Random bytes of every value 0 to 255; one start value always gives the
// same bytes, so runs can be repeated.
class RandomBytes {
public:
    explicit RandomBytes(unsigned start) : m_rng(start) {}

    std::string Next(std::size_t n)
    {
        std::string bytes(n, '\0');
        for (char &c : bytes)
            c = static_cast<char>(m_rng());
        return bytes;
    }

private:
    std::mt19937 m_rng;
};

// How hex text is laid out: each pair followed by a space, a line end
// after every `pairsPerLine` pairs (none when 0).
struct HexLayout {
    int pairsPerLine = 16;
    const char *lineEnd = "\r\n";
    bool small = false;
};

// The device's layout: 16 pairs a line, capital letters, CR LF.
inline constexpr HexLayout DeviceHex{};

// Appends `bytes` as hex text; `column` counts the pairs of the line begun,
// so that a long text can be made piece by piece.
inline void AppendHex(std::string &out, std::string_view bytes, const HexLayout &layout, int &column)
{
    const char *digits = layout.small ? "0123456789abcdef" : "0123456789ABCDEF";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
        if (layout.pairsPerLine > 0 && ++column == layout.pairsPerLine) {
            out += layout.lineEnd;
            column = 0;
        }
    }
}

inline std::string HexText(std::string_view bytes, const HexLayout &layout = DeviceHex)
{
    std::string out;
    out.reserve(bytes.size() * 3 + bytes.size() / 8 + 2);
    int column = 0;
    AppendHex(out, bytes, layout, column);
    return out;
}

} // namespace bench
