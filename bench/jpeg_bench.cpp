// Decode time and memory of the JPEG decoder, as the picture area and the
// verdict on a converted block use it: every file of the JPEG fuzz corpus,
// normal camera pictures and crafted pictures that ask the decoder for a
// great deal of work (many refinement scans of a huge picture, a small
// block whose header claims 100 megapixels). Each picture is decoded in a
// child process of its own, so that its peak memory is its own.
//
//   bench-jpeg [RUNS] [CORPUS DIR] [--write DIR]
//
// prints a line per picture (median and slowest of RUNS decodes for the
// picture area, the growth of the peak resident memory, what came out, then
// median and slowest of RUNS verdicts), the slowest picture of all and what
// the block with the huge header costs against the small picture it was
// made from. --write DIR writes the crafted pictures into DIR as .jpg files, for
// trying them in the program. bench/jpeg-bench.sh builds this against the
// decoder of another revision to compare.

#include "bench/Support.h"
#include "decode/files/Verdict.h"
#include "picture/JpegDecode.h"
#include "bench/JpegInputs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::hugeHeaderName;
using bench::Input;
using bench::smallName;

struct Measured {
    double medianMs = 0;
    double slowestMs = 0;
    double verdictMedianMs = 0;
    double verdictSlowestMs = 0;
    long rssGrowthKiB = 0;
    int width = 0, height = 0, error = 0;
    bool isJpeg = false;
};

// Decodes in a child; the figures come back through a pipe.
bool measure(const Input &in, int runs, Measured &m)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(fds[0]);
        Measured r;
        const long before = bench::PeakResidentKiB();
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            JpegDecodeResult d;
            times.push_back(bench::TimeMs([&] { d = DecodeJpegImage(in.data); }));
            r.width = d.image.width();
            r.height = d.image.height();
            r.error = d.errorCode;
            r.isJpeg = d.isJpeg;
        }
        r.medianMs = bench::Median(times);
        r.slowestMs = bench::Slowest(times);
        r.rssGrowthKiB = bench::PeakResidentKiB() - before;
        const std::string_view bytes(in.data.constData(), std::size_t(in.data.size()));
        std::vector<double> verdictTimes;
        verdictTimes.reserve(std::size_t(runs));
        for (int i = 0; i < runs; ++i)
            verdictTimes.push_back(bench::TimeMs([&] { (void)decode::JudgeJpeg(bytes); }));
        r.verdictMedianMs = bench::Median(verdictTimes);
        r.verdictSlowestMs = bench::Slowest(verdictTimes);
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == ssize_t(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t n = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n == ssize_t(sizeof m) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 5;
    QString corpusDir = QStringLiteral(BRAVELKO_JPEG_CORPUS);
    QString writeDir;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--write" && i + 1 < argc)
            writeDir = QString::fromLocal8Bit(argv[++i]);
        else if (positional++ == 0)
            runs = std::max(1, std::atoi(argv[i]));
        else
            corpusDir = QString::fromLocal8Bit(argv[i]);
    }

    std::vector<Input> inputs = bench::JpegCorpus(corpusDir);
    if (inputs.empty())
        std::fprintf(stderr, "bench-jpeg: no corpus files in %s\n", qPrintable(corpusDir));
    for (Input &c : bench::CraftedJpegs())
        inputs.push_back(std::move(c));

    if (!writeDir.isEmpty()) {
        QDir().mkpath(writeDir);
        for (const Input &in : inputs) {
            if (in.name.rfind("corpus/", 0) == 0)
                continue;
            QFile f(QDir(writeDir).filePath(QString::fromStdString(in.name) + QStringLiteral(".jpg")));
            if (!f.open(QIODevice::WriteOnly) || f.write(in.data) != in.data.size()) {
                std::fprintf(stderr, "bench-jpeg: %s can't be written\n", qPrintable(f.fileName()));
                return 1;
            }
        }
        return 0;
    }

    std::printf("%-46s %9s %11s %6s %10s %10s %9s %10s %10s\n", "picture", "bytes", "shown", "error", "median ms",
                "slowest ms", "peak +MiB", "verdict ms", "slowest ms");
    double worst = 0;
    std::string worstName;
    Measured huge, small, camera;
    for (const Input &in : inputs) {
        Measured m;
        if (!measure(in, runs, m)) {
            std::printf("%-46s %9lld  decoder process failed\n", in.name.c_str(),
                        static_cast<long long>(in.data.size()));
            continue;
        }
        char shown[32];
        if (!m.isJpeg)
            std::snprintf(shown, sizeof shown, "no-JPEG");
        else if (m.width == 0)
            std::snprintf(shown, sizeof shown, "refused");
        else
            std::snprintf(shown, sizeof shown, "%dx%d", m.width, m.height);
        std::printf("%-46s %9lld %11s %6d %10.2f %10.2f %9.1f %10.3f %10.3f\n", in.name.c_str(),
                    static_cast<long long>(in.data.size()), shown, m.error, m.medianMs, m.slowestMs,
                    double(m.rssGrowthKiB) / 1024.0, m.verdictMedianMs, m.verdictSlowestMs);
        std::fflush(stdout);
        if (in.name == hugeHeaderName)
            huge = m;
        else if (in.name == smallName)
            small = m;
        else if (in.name == "camera-160x120-baseline")
            camera = m;
        if (m.slowestMs > worst) {
            worst = m.slowestMs;
            worstName = in.name;
        }
    }
    std::printf("slowest decode: %.2f ms (%s)\n", worst, worstName.c_str());
    // What the block claiming 100 megapixels costs against small blocks.
    for (const auto &[name, base] : {std::pair{"the 8x8 block", small}, std::pair{"camera-160x120", camera}})
        if (base.medianMs > 0 && base.verdictMedianMs > 0)
            std::printf("block claiming 10000x9999 against %s: %.1fx to show, %.1fx to judge (medians)\n", name,
                        huge.medianMs / base.medianMs, huge.verdictMedianMs / base.verdictMedianMs);
    return 0;
}
