#pragma once
// Decoding JPEG data for the picture area: decode's one decoder (Jpeg.h,
// with its limits) into a QImage, free of widgets. Never throws and never
// crashes on broken data.
//
// A picture larger than the area is decoded at a reduced scale; one the
// decoder's limits refuse has no image; one they stop (scans, work) is
// shown as its scans so far give it; rows the data did not reach stay a
// neutral grey.

#include "decode/files/Jpeg.h"
#include "decode/files/Verdict.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <string_view>

// Why a picture was refused after its header.
enum class JpegRefusal {
    None,
    SideTooLong,   // a side past decode::MaxJpegSide
    TooManyPixels, // past decode::MaxJpegPixels
    TooMuchMemory, // a multi-scan picture past decode::MaxJpegCoefficientBytes
};

struct JpegDecodeResult {
    // The picture as far as it decoded; rows that were not decoded keep a
    // neutral grey. Null when the data is no JPEG or the picture is refused.
    QImage image;
    // The data starts as a JPEG picture (its header could be read).
    bool isJpeg = false;
    // libjpeg's message code of an error met after a good header; 0 when
    // the picture decoded (the data ending early is no error, nor is a
    // picture cut at the scan limit or work budget) and when the limits
    // refused it (see refusal).
    int errorCode = 0;
    // The size the header gives (valid once isJpeg).
    QSize fullSize;
    // Scans read into the picture shown (1 for a baseline picture).
    int scans = 0;
    // Scans or parts of scans after those were left unread.
    bool limited = false;
    // Which of the decoder's limits refused the picture after its header.
    JpegRefusal refusal = JpegRefusal::None;
    // The coefficient buffer a multi-scan picture asks for, in bytes.
    unsigned long long coefficientBytes = 0;

    // The picture failed to decode or was refused: the user is told.
    bool Failed() const { return errorCode != 0 || refusal != JpegRefusal::None; }
};

// The picture is decoded at the largest scale of n/8 (n = 1..8) whose
// result fits into this, twice the picture area in each direction; the
// area stretches it. Pictures that fit are decoded at their full size.
constexpr int MaxDecodedWidth = 640;
constexpr int MaxDecodedHeight = 480;

// The decoder's rows into an RGB32 picture of the area's size at most,
// grey where no row came: the sink of the picture area, for a decode that
// also gives a verdict (see decode::BlockWriter).
class JpegImageSink : public decode::JpegRowSink {
public:
    // Other bounds: a thumbnail's, a film's frame.
    explicit JpegImageSink(unsigned maxWidth = unsigned(MaxDecodedWidth),
                           unsigned maxHeight = unsigned(MaxDecodedHeight))
        : m_maxWidth(maxWidth), m_maxHeight(maxHeight)
    {}
    unsigned MaxWidth() const override { return m_maxWidth; }
    unsigned MaxHeight() const override { return m_maxHeight; }
    // QImage::Format_RGB32 is made of such words.
    bool WantsWords() const override { return true; }
    bool Begin(unsigned width, unsigned height, int components) override;
    unsigned char *RowBuffer(unsigned y) override;
    void Row(unsigned, const unsigned char *) override {}

    // What the decode that filled the sink gave, with its picture (taken
    // out of the sink).
    JpegDecodeResult Result(const decode::JpegResult &decoded);

private:
    QImage m_image;
    unsigned m_maxWidth;
    unsigned m_maxHeight;
};

JpegDecodeResult DecodeJpegImage(const decode::JpegInput &input);
JpegDecodeResult DecodeJpegImage(const unsigned char *data, std::size_t size);
JpegDecodeResult DecodeJpegImage(const QByteArray &data);

// A picture file decoded at the largest scale n/8 that fits into
// maxWidth x maxHeight (0: no bound), read in pieces. Only a regular file
// is read, and its open never waits (a FIFO is refused at once). A file
// that can't be opened or read, or is no regular file, has no image and
// `*error` (when given) says why, in German with the system's reason.
JpegDecodeResult DecodeJpegFile(const QString &fileName, unsigned maxWidth, unsigned maxHeight,
                                QString *error = nullptr);

// The JPEG library the program was built with: "libjpeg-turbo 2.1.5
// (libjpeg 6.2)", or "libjpeg 8.0" for another one.
QString JpegLibraryVersion();

// The verdict on a block's written bytes and, when `shown` is given, the
// picture for the area, from one decode (see decode::JudgeBlock()).
decode::BlockVerdict JudgeAndDecode(const decode::JpegInput &written, decode::TakenAs takenAs,
                                    std::string_view payloadHead, JpegDecodeResult *shown);
