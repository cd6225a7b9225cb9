#pragma once
// JPEG test pictures, made with libjpeg's encoder (the program itself only
// decodes).

#include <QByteArray>
#include <QColor>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace fixtures {

struct JpegOptions {
    int width = 64;
    int height = 48;
    QColor top = Qt::red;      // colour of the upper half
    QColor bottom = Qt::blue;  // colour of the lower half
    bool progressive = false;
    bool grey = false;
    // One scan per component (sequential, not interleaved).
    bool scanPerComponent = false;
};

inline QByteArray EncodeJpeg(const JpegOptions &o = {})
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(o.width);
    cinfo.image_height = JDIMENSION(o.height);
    cinfo.input_components = o.grey ? 1 : 3;
    cinfo.in_color_space = o.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_scan_info scans[3];
    if (o.progressive)
        jpeg_simple_progression(&cinfo);
    else if (o.scanPerComponent && !o.grey) {
        for (int c = 0; c < 3; ++c) {
            scans[c] = jpeg_scan_info{1, {c, 0, 0, 0}, 0, 63, 0, 0};
        }
        cinfo.scan_info = scans;
        cinfo.num_scans = 3;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t(o.width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const QColor c = int(cinfo.next_scanline) < o.height / 2 ? o.top : o.bottom;
        for (int x = 0; x < o.width; ++x) {
            if (o.grey) {
                row[std::size_t(x)] = static_cast<unsigned char>(qGray(c.rgb()));
            } else {
                row[std::size_t(x) * 3] = static_cast<unsigned char>(c.red());
                row[std::size_t(x) * 3 + 1] = static_cast<unsigned char>(c.green());
                row[std::size_t(x) * 3 + 2] = static_cast<unsigned char>(c.blue());
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// Position of the n-th (0-based) marker FF <code> in the data, or -1.
inline qsizetype FindMarker(const QByteArray &jpeg, unsigned char code, int n = 0)
{
    for (qsizetype i = 0; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == code && n-- == 0)
            return i;
    return -1;
}

// Two colours are alike (JPEG is lossy).
inline bool Near(QRgb a, QColor b, int tolerance = 24)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace fixtures
