#include "JpegDecode.h"

#include <QByteArray>
#include <QColor>

#include <csetjmp>
#include <cstdint>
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

// Room for the decoder's own buffers besides the coefficients (row
// buffers, tables); data that ask for more fail as an error.
constexpr long MaxDecoderMemory = long(MaxJpegCoefficientBytes) + 16L * 1024 * 1024;

// The largest n (1..8) for which the picture at n/8 fits the decoded bound.
unsigned scaleFor(JDIMENSION width, JDIMENSION height)
{
    unsigned n = 8;
    while (n > 1
           && ((std::uint64_t(width) * n + 7) / 8 > unsigned(MaxDecodedWidth)
               || (std::uint64_t(height) * n + 7) / 8 > unsigned(MaxDecodedHeight)))
        --n;
    return n;
}

// The whole-picture coefficient buffer libjpeg allocates for a multi-scan
// picture: each component's blocks, rounded up to whole MCUs.
std::uint64_t coefficientBufferBytes(const jpeg_decompress_struct &cinfo)
{
    std::uint64_t bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        const std::uint64_t h = std::uint64_t(comp.h_samp_factor), v = std::uint64_t(comp.v_samp_factor);
        const std::uint64_t w = (comp.width_in_blocks + h - 1) / h * h;
        const std::uint64_t rows = (comp.height_in_blocks + v - 1) / v * v;
        bytes += w * rows * sizeof(JBLOCK);
    }
    return bytes;
}

// Blocks decoded by one iMCU row of the current scan.
long long blocksPerRow(const jpeg_decompress_struct &cinfo)
{
    if (cinfo.comps_in_scan == 1) {
        const jpeg_component_info *comp = cinfo.cur_comp_info[0];
        return (long long)comp->width_in_blocks * comp->v_samp_factor;
    }
    return (long long)cinfo.MCUs_per_row * cinfo.blocks_in_MCU;
}

// Reads the scans of a multi-scan picture into the coefficient buffer until
// the end of the data, the scan limit or the work budget; returns the scan
// to be shown.
int consumeScans(jpeg_decompress_struct &cinfo, JpegDecodeResult &result)
{
    long long visits = 0;
    int completed = 0;
    for (;;) {
        const int status = jpeg_consume_input(&cinfo);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) {
            // The memory source never suspends: at the end of its data it
            // ends the picture (the rest is filled, as a premature end).
            return cinfo.input_scan_number;
        }
        if (status == JPEG_REACHED_SOS) {
            if (cinfo.input_scan_number > MaxJpegScans) {
                result.limited = true;
                return cinfo.input_scan_number - 1;
            }
            continue;
        }
        // A row of blocks of the current scan.
        visits += blocksPerRow(cinfo);
        if (status == JPEG_SCAN_COMPLETED)
            completed = cinfo.input_scan_number;
        if (visits > MaxJpegBlockVisits) {
            result.limited = true;
            // A scan broken off shows as far as it came (the output reads
            // the coefficients as they are and asks for no further input).
            return completed > 0 ? completed : 1;
        }
    }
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
void decodeInto(jpeg_decompress_struct &cinfo, ErrorManager &err, JpegDecodeResult &result, const unsigned char *data,
                std::size_t size)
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

    result.fullSize = QSize(int(cinfo.image_width), int(cinfo.image_height));

    const bool multiScan = jpeg_has_multiple_scans(&cinfo);
    if (multiScan)
        result.coefficientBytes = coefficientBufferBytes(cinfo);
    if (cinfo.image_width > JDIMENSION(MaxJpegSide) || cinfo.image_height > JDIMENSION(MaxJpegSide))
        result.refusal = JpegRefusal::SideTooLong;
    else if ((long long)cinfo.image_width * cinfo.image_height > MaxJpegPixels)
        result.refusal = JpegRefusal::TooManyPixels;
    else if (result.coefficientBytes > MaxJpegCoefficientBytes)
        result.refusal = JpegRefusal::TooMuchMemory;
    if (result.refusal != JpegRefusal::None)
        return;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cinfo.out_color_space = JCS_EXT_BGRX; // the byte order of QImage::Format_RGB32
#else
    cinfo.out_color_space = JCS_EXT_XRGB;
#endif
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk)
        cinfo.out_color_space = JCS_CMYK;
    cinfo.scale_num = scaleFor(cinfo.image_width, cinfo.image_height);
    cinfo.scale_denom = 8;
    // The scans of a multi-scan picture are read one by one, so that their
    // number and work are bounded before they are decoded.
    cinfo.buffered_image = multiScan ? TRUE : FALSE;
    jpeg_calc_output_dimensions(&cinfo);

    result.image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    if (result.image.isNull()) {
        result.errorCode = JERR_OUT_OF_MEMORY;
        return;
    }
    result.image.fill(QColor(128, 128, 128));

    jpeg_start_decompress(&cinfo);
    if (multiScan) {
        result.scans = consumeScans(cinfo, result);
        jpeg_start_output(&cinfo, result.scans);
    } else {
        result.scans = 1;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result.image.scanLine(int(cinfo.output_scanline));
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        if (cmyk)
            cmykToRgb(row, cinfo.output_width);
    }
    // Finishing a picture cut at a limit would read the rest of its data;
    // it is dropped instead (jpeg_destroy_decompress).
    if (result.limited)
        return;
    if (multiScan)
        jpeg_finish_output(&cinfo);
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

    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return result;
    }
    jpeg_create_decompress(&cinfo);
    // Bounds the decoder's own buffers (a multi-scan picture keeps all its
    // coefficients, checked before against MaxJpegCoefficientBytes).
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

QString JpegLibraryVersion()
{
#define BRAVELKO_TEXT(x) #x
#define BRAVELKO_EXPANDED_TEXT(x) BRAVELKO_TEXT(x)
    const QString api = QStringLiteral("libjpeg %1.%2").arg(JPEG_LIB_VERSION / 10).arg(JPEG_LIB_VERSION % 10);
#ifdef LIBJPEG_TURBO_VERSION
    return QStringLiteral("libjpeg-turbo %1 (%2)")
        .arg(QLatin1String(BRAVELKO_EXPANDED_TEXT(LIBJPEG_TURBO_VERSION)), api);
#else
    return api;
#endif
#undef BRAVELKO_EXPANDED_TEXT
#undef BRAVELKO_TEXT
}
