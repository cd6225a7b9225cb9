// The streamed conversion engine's memory: streams a recording with a
// receiver that drops the bytes as they come (or writes them to a file
// descriptor) and prints its peak resident set. bench/memory-bench.sh runs
// it on the recordings that once took gigabytes.
//
//   bravelko-stream-memory [--hex|--binary|--auto] [--piece BYTES] [--fd N] DATEI
//       prints blocks, bytes, time and the peak resident set in KiB

#include "bench/StreamArguments.h"
#include "bench/Support.h"
#include "decode/scan/Stream.h"
#include "decode/WriteAll.h"
#include "platform/core/Errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int usage()
{
    std::fprintf(stderr, "Aufruf: bravelko-stream-memory [--hex|--binary|--auto] [--piece BYTES] [--fd N] DATEI\n");
    return 2;
}

// Counts each block's bytes; with a descriptor (fd >= 0) writes them there.
class Dropping : public decode::BlockReceiver {
public:
    explicit Dropping(int fd) : m_fd(fd) {}

    bool Begin(std::uint64_t) override
    {
        m_block = 0;
        return true;
    }
    bool Bytes(std::string_view piece) override
    {
        m_block += piece.size();
        if (m_fd >= 0 && !decode::detail::WriteAll(m_fd, piece)) {
            m_writeError = errno;
            return false;
        }
        return true;
    }
    bool Complete(const decode::BlockInfo &) override
    {
        ++complete;
        bytes += m_block;
        largest = std::max(largest, m_block);
        return true;
    }
    bool Incomplete(const decode::BlockInfo &) override { return true; }

    std::uint64_t complete = 0, bytes = 0, largest = 0;
    int writeError() const { return m_writeError; }

private:
    const int m_fd;
    std::uint64_t m_block = 0;
    int m_writeError = 0;
};

} // namespace

int main(int argc, char **argv)
{
    decode::StreamOptions options;
    std::string file;
    int fd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (bench::StreamOption(argc, argv, i, options))
            continue;
        if (arg == "--fd" && i + 1 < argc)
            fd = std::atoi(argv[++i]);
        else if (file.empty() && !arg.empty() && arg[0] != '-')
            file = std::string(arg);
        else
            return usage();
    }
    if (file.empty())
        return usage();

    Dropping receiver(fd);
    const bench::Clock::time_point start = bench::Clock::now();
    decode::StreamResult result;
    try {
        result = decode::StreamBlocks(file, options, receiver);
    } catch (const platform::EPlatformError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (receiver.writeError()) {
        std::fprintf(stderr, "Schreiben auf Deskriptor %d fehlgeschlagen: %s\n", fd,
                     std::strerror(receiver.writeError()));
        return 1;
    }
    const double seconds = bench::MillisecondsSince(start) / 1e3;
    std::printf(
        "%llu Blöcke (%llu unvollständig), %llu Bytes, größter Block %llu Bytes, Datei %llu Bytes, %.3f s, "
        "Spitze %ld KiB\n",
        (unsigned long long)receiver.complete, (unsigned long long)result.incomplete,
        (unsigned long long)receiver.bytes, (unsigned long long)receiver.largest, (unsigned long long)result.fileSize,
        seconds, bench::PeakResidentKiB());
    return 0;
}
