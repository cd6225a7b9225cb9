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
#include "decode/Verdict.h"
#include "picture/JpegDecode.h"
#include "tests/JpegFixtures.h"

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

#ifndef BRAVELKO_JPEG_CORPUS
#define BRAVELKO_JPEG_CORPUS "fuzz/corpus/jpeg"
#endif

namespace {

const char *const hugeHeaderName = "crafted-block-claims-10000x9999";
const char *const smallName = "crafted-block-8x8";

struct Input {
    std::string name;
    QByteArray data;
};

std::vector<Input> craftedPictures()
{
    using fixtures::ManyScanJpeg;
    using fixtures::ManyScanOptions;
    std::vector<Input> out;
    auto many = [&out](const char *name, int w, int h, int refinements, bool grey) {
        ManyScanOptions o;
        o.width = w;
        o.height = h;
        o.refinements = refinements;
        o.grey = grey;
        out.push_back({name, ManyScanJpeg(o)});
    };
    many("crafted-14000x14000-grey-1001-scans", 14000, 14000, 1000, true);
    many("crafted-10000x10000-grey-1001-scans", 10000, 10000, 1000, true);
    many("crafted-10000x10000-ycc-1001-scans", 10000, 10000, 1000, false);
    // The largest pictures the coefficient limit takes in.
    many("crafted-4608x3456-ycc-1001-scans", 4608, 3456, 1000, false);
    many("crafted-6000x4000-grey-1001-scans", 6000, 4000, 1000, true);
    many("crafted-4000x3000-ycc-1001-scans", 4000, 3000, 1000, false);
    many("crafted-640x480-ycc-1001-scans", 640, 480, 1000, false);
    // One scan at the pixel limit.
    ManyScanOptions baseline;
    baseline.width = 10000;
    baseline.height = 10000;
    baseline.baseline = true;
    out.push_back({"crafted-10000x10000-ycc-baseline", ManyScanJpeg(baseline)});

    fixtures::JpegOptions camera;
    camera.width = 640;
    camera.height = 480;
    out.push_back({"camera-640x480-baseline", fixtures::EncodeJpeg(camera)});
    camera.progressive = true;
    const QByteArray progressive = fixtures::EncodeJpeg(camera);
    out.push_back({"camera-640x480-progressive", progressive});
    // Its last scan (a luminance refinement) sent 1000 times more.
    const int scans = int(progressive.count(QByteArray("\xFF\xDA", 2)));
    out.push_back({"camera-640x480-progressive-last-scan-x1001", fixtures::RepeatScan(progressive, scans - 1, 1000)});
    camera.progressive = false;
    camera.width = 160;
    camera.height = 120;
    out.push_back({"camera-160x120-baseline", fixtures::EncodeJpeg(camera)});
    // A block of a few hundred bytes whose header claims 10000 x 9999, and
    // the 8 x 8 picture it was made from.
    const QByteArray huge = fixtures::HugeHeaderJpeg();
    out.push_back({hugeHeaderName, huge});
    out.push_back({smallName, fixtures::WithSize(huge, 8, 8)});
    return out;
}

std::vector<Input> corpus(const QString &dir)
{
    std::vector<Input> out;
    const QDir d(dir);
    for (const QString &name : d.entryList(QDir::Files, QDir::Name)) {
        QFile f(d.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out.push_back({"corpus/" + name.toStdString(), f.readAll()});
    }
    return out;
}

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
            times.push_back(bench::TimeMs([&] { d = DecodeJpeg(in.data); }));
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

    std::vector<Input> inputs = corpus(corpusDir);
    if (inputs.empty())
        std::fprintf(stderr, "bench-jpeg: no corpus files in %s\n", qPrintable(corpusDir));
    for (Input &c : craftedPictures())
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
