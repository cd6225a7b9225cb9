#include "JpegDecode.h"

#include <QByteArray>
#include <QColor>

#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace {

// Errors leave libjpeg through longjmp: no C++ exception may pass through
// its C frames.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt data, premature end) are not reported: libjpeg recovers
// from them by itself.
void emitMessage(j_common_ptr, int) {}
void outputMessage(j_common_ptr) {}

// A progressive picture can hold any number of scans; refuse absurd counts
// so that crafted data can't keep the decoder busy for minutes.
constexpr int MaxScans = 1000;

constexpr long MaxDecoderMemory = 512L * 1024 * 1024;

struct ProgressGuard {
    jpeg_progress_mgr pub;
};

void progressMonitor(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor) {
        auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > MaxScans)
            ERREXIT(cinfo, JERR_NOT_COMPILED); // any fatal code ends the decode
    }
}

unsigned scaleFor(JDIMENSION width, JDIMENSION height)
{
    unsigned denom = 1;
    while (denom < 8 && ((width + denom - 1) / denom > unsigned(MaxDecodedSide)
                         || (height + denom - 1) / denom > unsigned(MaxDecodedSide)))
        denom *= 2;
    return denom;
}

// CMYK rows (4 bytes a pixel, as Adobe writes them: inverted) become RGB32
// in place.
void cmykToRgb(JSAMPROW row, JDIMENSION width)
{
    auto *out = reinterpret_cast<QRgb *>(row);
    for (JDIMENSION x = 0; x < width; ++x) {
        const unsigned c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
        out[x] = qRgb(int(c * k / 255), int(m * k / 255), int(y * k / 255));
    }
}

// The part that runs between setjmp and longjmp: only plain data and the
// result (which lives outside) are touched here.
void decodeInto(jpeg_decompress_struct &cinfo, ErrorManager &err, JpegDecodeResult &result,
                const unsigned char *data, std::size_t size)
{
    if (setjmp(err.jump)) {
        // An error before the header was complete means: no JPEG picture.
        if (result.isJpeg)
            result.errorCode = err.pub.msg_code;
        return;
    }

    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return;
    result.isJpeg = true;

    if (cinfo.image_width > JDIMENSION(MaxJpegSide) || cinfo.image_height > JDIMENSION(MaxJpegSide)) {
        result.errorCode = JERR_IMAGE_TOO_BIG;
        return;
    }

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cinfo.out_color_space = JCS_EXT_BGRX; // the byte order of QImage::Format_RGB32
#else
    cinfo.out_color_space = JCS_EXT_XRGB;
#endif
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk)
        cinfo.out_color_space = JCS_CMYK;
    cinfo.scale_num = 1;
    cinfo.scale_denom = scaleFor(cinfo.image_width, cinfo.image_height);
    jpeg_calc_output_dimensions(&cinfo);

    result.image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    if (result.image.isNull()) {
        result.errorCode = JERR_OUT_OF_MEMORY;
        return;
    }
    result.image.fill(QColor(128, 128, 128));

    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result.image.scanLine(int(cinfo.output_scanline));
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        if (cmyk)
            cmykToRgb(row, cinfo.output_width);
    }
    jpeg_finish_decompress(&cinfo);
}

} // namespace

JpegDecodeResult DecodeJpeg(const unsigned char *data, std::size_t size)
{
    JpegDecodeResult result;
    if (!data || size == 0)
        return result;

    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.pub.output_message = outputMessage;
    ProgressGuard progress{};
    progress.pub.progress_monitor = progressMonitor;

    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return result;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress.pub;
    // Bounds the decoder's own buffers (a progressive picture keeps all its
    // coefficients): data that asks for more fails as an error.
    cinfo.mem->max_memory_to_use = MaxDecoderMemory;

    decodeInto(cinfo, err, result, data, size);
    jpeg_destroy_decompress(&cinfo);

    if (!result.isJpeg)
        result.image = QImage();
    return result;
}

JpegDecodeResult DecodeJpeg(const QByteArray &data)
{
    return DecodeJpeg(reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size()));
}
