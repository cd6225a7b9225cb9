#pragma once
// The pictures the decoder benchmarks run over: every file of the JPEG fuzz
// corpus, camera pictures and crafted pictures that ask the decoder for a
// great deal of work (many refinement scans of a huge picture, a small
// block whose header claims 100 megapixels). bench-jpeg times their
// decodes; bench-acquisition the window's longest wait on each of them as
// a live picture.

#include "tests/JpegFixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <string>
#include <vector>

#ifndef BRAVELKO_JPEG_CORPUS
#define BRAVELKO_JPEG_CORPUS "fuzz/corpus/jpeg"
#endif

namespace bench {

inline const char *const hugeHeaderName = "crafted-block-claims-10000x9999";
inline const char *const smallName = "crafted-block-8x8";

struct Input {
    std::string name;
    QByteArray data;
};

inline std::vector<Input> CraftedJpegs()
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

inline std::vector<Input> JpegCorpus(const QString &dir)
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

} // namespace bench
