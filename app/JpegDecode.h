#pragma once
// Decoding JPEG data for the picture area, with libjpeg and free of widgets.
// Never throws and never crashes on broken data.

#include <QImage>

#include <cstddef>

struct JpegDecodeResult {
    // The picture as far as it decoded; rows that were not decoded keep a
    // neutral grey. Null when the data is no JPEG or the picture is refused.
    QImage image;
    // The data starts as a JPEG picture (its header could be read).
    bool isJpeg = false;
    // libjpeg's message code of an error met after a good header; 0 when
    // the picture decoded (a premature end is no error: libjpeg fills the
    // missing part).
    int errorCode = 0;
};

// Pictures larger than this in either direction are refused as an error.
constexpr int MaxJpegSide = 16384;

// Pictures this large or larger are decoded at a reduced scale (1/2, 1/4 or
// 1/8), so that neither side of the result exceeds this.
constexpr int MaxDecodedSide = 4096;

JpegDecodeResult DecodeJpeg(const unsigned char *data, std::size_t size);
JpegDecodeResult DecodeJpeg(const QByteArray &data);
