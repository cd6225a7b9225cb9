#pragma once
// Decoding JPEG data for the picture area, with libjpeg and free of widgets.
// Never throws and never crashes on broken data.
//
// The work is bounded before it is done, whatever the data ask for: a
// picture larger than the area is decoded at a reduced scale, a picture past
// the pixel or memory limits is refused after its header, and the scans of
// a multi-scan (progressive) picture are counted as they come in, the input
// ending at the scan limit or the work budget; such a picture is shown as
// its scans so far give it.

#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>

// Why a picture was refused after its header.
enum class JpegRefusal {
    None,
    SideTooLong,   // a side past MaxJpegSide
    TooManyPixels, // past MaxJpegPixels
    TooMuchMemory, // a multi-scan picture past MaxJpegCoefficientBytes
};

struct JpegDecodeResult {
    // The picture as far as it decoded; rows that were not decoded keep a
    // neutral grey. Null when the data is no JPEG or the picture is refused.
    QImage image;
    // The data starts as a JPEG picture (its header could be read).
    bool isJpeg = false;
    // libjpeg's message code of an error met after a good header; 0 when
    // the picture decoded (a premature end is no error: libjpeg fills the
    // missing part; nor is a picture cut at the scan limit or work budget)
    // and when the limits below refused it (see refusal).
    int errorCode = 0;
    // The size the header gives (valid once isJpeg).
    QSize fullSize;
    // Scans read into the picture shown (1 for a baseline picture).
    int scans = 0;
    // Scans or parts of scans after those were left unread.
    bool limited = false;
    // Which of the limits below refused the picture after its header.
    JpegRefusal refusal = JpegRefusal::None;
    // The coefficient buffer a multi-scan picture asks for, in bytes.
    unsigned long long coefficientBytes = 0;

    // The picture failed to decode or was refused: the user is told.
    bool Failed() const { return errorCode != 0 || refusal != JpegRefusal::None; }
};

// Pictures larger than this in either direction are refused as an error.
constexpr int MaxJpegSide = 16384;

// Pictures with more pixels than this are refused as an error.
constexpr long long MaxJpegPixels = 100'000'000;

// A multi-scan picture keeps the coefficients of the whole picture while its
// scans come in, 128 bytes for each 8 x 8 block of each component, whatever
// the scale it is shown at: one that needs more than this is refused as an
// error. 48 MiB hold a 16-megapixel YCbCr 4:2:0 picture, a 24-megapixel
// greyscale one or 8 megapixels at 4:4:4.
constexpr std::size_t MaxJpegCoefficientBytes = 48u << 20;

// The scans of a progressive picture read at most; the rest are left unread.
// Encoders write about ten (libjpeg's standard progression: 10, at most a
// dozen in common use).
constexpr int MaxJpegScans = 32;

// 8 x 8 blocks decoded over all scans of a multi-scan picture at most; the
// input ends where it is spent. That is the blocks of 12 full passes over the
// largest picture the coefficient limit takes in.
constexpr long long MaxJpegBlockVisits = 12 * (MaxJpegCoefficientBytes / 128);

// The picture is decoded at the largest scale of n/8 (n = 1..8) whose
// result fits into this, twice the picture area in each direction; the
// area stretches it. Pictures that fit are decoded at their full size.
constexpr int MaxDecodedWidth = 640;
constexpr int MaxDecodedHeight = 480;

// The largest side a decoded picture can have (the largest side taken,
// at 1/8).
constexpr int MaxDecodedSide = (MaxJpegSide + 7) / 8;

JpegDecodeResult DecodeJpeg(const unsigned char *data, std::size_t size);
JpegDecodeResult DecodeJpeg(const QByteArray &data);

// The JPEG library the program was built with: "libjpeg-turbo 2.1.5
// (libjpeg 6.2)", or "libjpeg 8.0" for another one.
QString JpegLibraryVersion();
