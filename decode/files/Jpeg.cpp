#include "Jpeg.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace decode {

JpegInput JpegInput::Memory(std::string_view bytes)
{
    JpegInput in;
    in.m_memory = bytes;
    in.m_size = bytes.size();
    return in;
}

JpegInput JpegInput::File(int fd, std::uint64_t offset, std::uint64_t size)
{
    JpegInput in;
    in.m_file = true;
    in.m_fd = fd;
    in.m_offset = offset;
    in.m_size = size;
    return in;
}

const unsigned char *JpegInput::Direct(std::uint64_t at) const
{
    if (m_file)
        return nullptr;
    return reinterpret_cast<const unsigned char *>(m_memory.data()) + std::min<std::uint64_t>(at, m_size);
}

std::size_t JpegInput::Read(std::uint64_t at, unsigned char *to, std::size_t n, int *error) const
{
    if (at >= m_size)
        return 0;
    n = std::size_t(std::min<std::uint64_t>(n, m_size - at));
    if (!m_file) {
        std::memcpy(to, m_memory.data() + at, n);
        return n;
    }
    std::size_t got = 0;
    while (got < n) {
        const std::uint64_t from = m_offset + at + got;
#if defined(_WIN32)
        int r = -1;
        if (::_lseeki64(m_fd, static_cast<__int64>(from), SEEK_SET) >= 0)
            r = ::_read(m_fd, to + got, unsigned(std::min<std::size_t>(n - got, std::size_t(1) << 30)));
#else
        const ssize_t r = ::pread(m_fd, to + got, n - got, off_t(from));
#endif
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && error)
            *error = errno;
        if (r <= 0)
            break;
        got += std::size_t(r);
    }
    return got;
}

namespace {

// Errors leave libjpeg through longjmp: no C++ exception and no object with
// a destructor may live in the frames it jumps over. Everything the decode
// touches is plain data in the structures below, set up by DecodeJpeg().
struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // The coded data of a scan broke off at a marker (other than a restart
    // marker) with blocks still to come; libjpeg would decode them as empty.
    bool scanBrokeOff;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<Errors *>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt data, the data ending early) are counted by libjpeg
// itself (num_warnings); nothing is printed.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    ++cinfo->err->num_warnings;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor) {
        const int marker = reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker;
        if (marker < JPEG_RST0 || marker > JPEG_RST0 + 7)
            reinterpret_cast<Errors *>(cinfo->err)->scanBrokeOff = true;
    }
}
void outputMessage(j_common_ptr) {}

// The source: the input handed to libjpeg a piece at a time. Memory is
// handed over as it is, a file through the buffer.
struct Source {
    jpeg_source_mgr pub;
    const JpegInput *input;
    unsigned char *buffer; // JpegPieceSize bytes, for a file
    std::uint64_t next;    // the input offset of the next piece
    bool ranOut;
    int readError;
};

Source *sourceOf(j_decompress_ptr cinfo)
{
    return reinterpret_cast<Source *>(cinfo->src);
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// At the end of the data libjpeg is given an end marker, which ends the
// picture where it is; when a scan's blocks needed more, the decode loop
// sees Errors::scanBrokeOff and stops at once instead of decoding the rest
// of what the header claims.
boolean fillInput(j_decompress_ptr cinfo)
{
    static const unsigned char end[2] = {0xFF, JPEG_EOI};
    Source *src = sourceOf(cinfo);
    std::size_t got = 0;
    const unsigned char *bytes = src->buffer;
    if (!src->ranOut && src->next < src->input->Size()) {
        if (const unsigned char *direct = src->input->Direct(src->next)) {
            bytes = direct;
            got = std::size_t(std::min<std::uint64_t>(src->input->Size() - src->next, std::size_t(-1) / 2));
        } else {
            int error = 0;
            got = src->input->Read(src->next, src->buffer, JpegPieceSize, &error);
            if (error)
                src->readError = error;
        }
    }
    if (got == 0) {
        if (!src->ranOut)
            WARNMS(cinfo, JWRN_JPEG_EOF);
        src->ranOut = true;
        src->pub.next_input_byte = end;
        src->pub.bytes_in_buffer = sizeof end;
        return TRUE;
    }
    src->next += got;
    src->pub.next_input_byte = bytes;
    src->pub.bytes_in_buffer = got;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count)
{
    Source *src = sourceOf(cinfo);
    if (count <= 0)
        return;
    const auto n = std::uint64_t(count);
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= std::size_t(n);
        return;
    }
    if (!src->ranOut)
        src->next += n - src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
}

// The input offset of the next byte libjpeg would read.
std::uint64_t position(const Source &src)
{
    if (src.ranOut)
        return src.input->Size();
    return src.next - src.pub.bytes_in_buffer;
}

// The libjpeg colour space of words 0xFFRRGGBB in the machine's byte
// order.
J_COLOR_SPACE wordColorSpace()
{
    const std::uint32_t probe = 0x01020304;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0x04 ? JCS_EXT_BGRX : JCS_EXT_XRGB;
}

// The largest n (1..8) for which the picture at n/8 fits the bounds
// (0: none).
unsigned scaleFor(JDIMENSION width, JDIMENSION height, unsigned maxWidth, unsigned maxHeight)
{
    unsigned n = 8;
    while (n > 1
           && ((maxWidth && (std::uint64_t(width) * n + 7) / 8 > maxWidth)
               || (maxHeight && (std::uint64_t(height) * n + 7) / 8 > maxHeight)))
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
std::uint64_t blocksPerRow(const jpeg_decompress_struct &cinfo)
{
    if (cinfo.comps_in_scan == 1) {
        const jpeg_component_info *comp = cinfo.cur_comp_info[0];
        return std::uint64_t(comp->width_in_blocks) * std::uint64_t(comp->v_samp_factor);
    }
    return std::uint64_t(cinfo.MCUs_per_row) * std::uint64_t(cinfo.blocks_in_MCU);
}

// Reads the scans of a multi-scan picture into the coefficient buffer until
// the end of the data, the scan limit or the work budget; returns the scan
// to be shown.
int consumeScans(jpeg_decompress_struct &cinfo, JpegResult &result)
{
    std::uint64_t visits = 0;
    int completed = 0;
    for (;;) {
        const int status = jpeg_consume_input(&cinfo);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED)
            return cinfo.input_scan_number;
        if (status == JPEG_REACHED_SOS) {
            if (cinfo.input_scan_number > MaxJpegScans) {
                result.limit = JpegLimit::Scans;
                return cinfo.input_scan_number - 1;
            }
            continue;
        }
        // A row of blocks of the current scan.
        visits += blocksPerRow(cinfo);
        if (status == JPEG_SCAN_COMPLETED)
            completed = cinfo.input_scan_number;
        if (visits > MaxJpegBlockVisits) {
            result.limit = JpegLimit::BlockVisits;
            // A scan broken off shows as far as it came (the output reads
            // the coefficients as they are and asks for no further input).
            return completed > 0 ? completed : 1;
        }
    }
}

// How the output rows are laid out.
enum class Layout { AsDecoded, CmykToRgb, CmykToWords };

// CMYK rows (4 bytes a pixel, as Adobe writes them: inverted) become RGB
// bytes or words in place.
void convertCmyk(JSAMPROW row, JDIMENSION width, Layout layout)
{
    for (JDIMENSION x = 0; x < width; ++x) {
        const unsigned c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
        const unsigned r = c * k / 255, g = m * k / 255, b = y * k / 255;
        if (layout == Layout::CmykToWords) {
            const std::uint32_t word = 0xFF000000u | (r << 16) | (g << 8) | b;
            std::memcpy(row + 4 * x, &word, sizeof word);
        } else {
            row[3 * x] = JSAMPLE(r);
            row[3 * x + 1] = JSAMPLE(g);
            row[3 * x + 2] = JSAMPLE(b);
        }
    }
}

// Reads the output rows and hands them to the sink, until the last row or,
// when `untilDataEnd`, the end of the scan's coded data (at the input's end
// or at a marker) with blocks still to come.
void readRows(jpeg_decompress_struct &cinfo, const Errors &err, bool untilDataEnd, JSAMPARRAY rows, Layout layout,
              JpegRowSink *sink)
{
    while (cinfo.output_scanline < cinfo.output_height && !(untilDataEnd && err.scanBrokeOff)) {
        const JDIMENSION y = cinfo.output_scanline;
        JSAMPROW row = sink ? sink->RowBuffer(y) : nullptr;
        if (!row)
            row = rows[0];
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        if (layout != Layout::AsDecoded)
            convertCmyk(row, cinfo.output_width, layout);
        if (sink)
            sink->Row(y, row);
    }
}

// The coefficients held by all the decodes that run at once (the blocks
// judged on several threads) stay within MaxJpegCoefficientBytes: a decode
// that needs more than is left waits until the others give theirs back. One
// that needs the whole bound alone gets it when no other holds any.
class CoefficientBudget {
public:
    void Take(std::uint64_t bytes)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_free.wait(lock, [&] { return m_held == 0 || m_held + bytes <= MaxJpegCoefficientBytes; });
        m_held += bytes;
    }
    void Give(std::uint64_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held -= bytes;
        }
        m_free.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::uint64_t m_held = 0;
};

CoefficientBudget &coefficientBudget()
{
    static CoefficientBudget budget;
    return budget;
}

// The coefficients one decode took from the budget, given back when it ends.
struct HeldCoefficients {
    std::uint64_t bytes = 0;
    void Take(std::uint64_t n)
    {
        coefficientBudget().Take(n);
        bytes = n;
    }
    ~HeldCoefficients()
    {
        if (bytes)
            coefficientBudget().Give(bytes);
    }
};

// The part that runs between setjmp and longjmp: only plain data, the
// result and the sink (which live outside) are touched here.
void decodeInto(jpeg_decompress_struct &cinfo, Errors &err, Source &src, JpegRowSink *sink, JpegResult &result,
                HeldCoefficients &held)
{
    if (setjmp(err.jump)) {
        // An error before the header was complete means: no JPEG picture.
        if (result.isJpeg) {
            const int code = err.pub.msg_code;
            if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) {
                // Past the decoder's memory: its buffers for the picture.
                result.outcome = JpegOutcome::Refused;
                result.limit = JpegLimit::CoefficientMemory;
            } else {
                result.outcome = JpegOutcome::Failed;
                result.errorCode = code;
            }
        }
        return;
    }

    cinfo.src = &src.pub;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return;
    result.isJpeg = true;
    result.width = cinfo.image_width;
    result.height = cinfo.image_height;

    const bool multiScan = jpeg_has_multiple_scans(&cinfo);
    if (multiScan)
        result.coefficientBytes = coefficientBufferBytes(cinfo);
    if (cinfo.image_width > MaxJpegSide || cinfo.image_height > MaxJpegSide)
        result.limit = JpegLimit::Side;
    else if (std::uint64_t(cinfo.image_width) * cinfo.image_height > MaxJpegPixels)
        result.limit = JpegLimit::Pixels;
    else if (result.coefficientBytes > MaxJpegCoefficientBytes)
        result.limit = JpegLimit::CoefficientMemory;
    if (result.limit != JpegLimit::None) {
        result.outcome = JpegOutcome::Refused;
        return;
    }
    if (multiScan)
        held.Take(result.coefficientBytes);

    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = sink && (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
    const bool words = sink && sink->WantsWords();
    Layout layout = Layout::AsDecoded;
    if (cmyk)
        layout = words ? Layout::CmykToWords : Layout::CmykToRgb;
    if (sink) {
        if (cmyk)
            cinfo.out_color_space = JCS_CMYK;
        else if (words)
            cinfo.out_color_space = wordColorSpace();
        else
            cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        cinfo.scale_num = scaleFor(cinfo.image_width, cinfo.image_height, sink->MaxWidth(), sink->MaxHeight());
    } else {
        // Only whether it decodes matters: the cheapest way there.
        if (grey || cinfo.jpeg_color_space == JCS_YCbCr)
            cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.scale_num = 1;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
    }
    cinfo.scale_denom = 8;
    // The scans of a multi-scan picture are read one by one, so that their
    // number and work are bounded before they are decoded.
    cinfo.buffered_image = multiScan ? TRUE : FALSE;
    jpeg_calc_output_dimensions(&cinfo);
    const int components = words ? 4 : cinfo.output_components == 1 ? 1 : 3;
    if (sink && !sink->Begin(cinfo.output_width, cinfo.output_height, components)) {
        result.outcome = JpegOutcome::Failed;
        result.errorCode = JERR_OUT_OF_MEMORY;
        return;
    }

    jpeg_start_decompress(&cinfo);
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 cinfo.output_width * JDIMENSION(cinfo.output_components), 1);
    if (multiScan) {
        result.scans = consumeScans(cinfo, result);
        // Without a sink there is nothing to show: the coefficients read
        // are all there is to check.
        if (sink) {
            // The coefficients are all read: every row is output, the
            // part the data did not reach as it stands.
            jpeg_start_output(&cinfo, result.scans);
            readRows(cinfo, err, false, rows, layout, sink);
        }
        // Finishing a picture cut at a limit would read the rest of its
        // data; it is dropped instead (jpeg_destroy_decompress).
        if (result.limit != JpegLimit::None) {
            result.outcome = JpegOutcome::Stopped;
            return;
        }
        if (sink)
            jpeg_finish_output(&cinfo);
    } else {
        result.scans = 1;
        readRows(cinfo, err, true, rows, layout, sink);
        if (cinfo.output_scanline < cinfo.output_height) {
            // The data ended: what came so far is all there is.
            result.outcome = JpegOutcome::Warned;
            result.dataRanOut = true;
            result.pictureEnd = position(src);
            return;
        }
    }
    jpeg_finish_decompress(&cinfo);
    result.outcome = err.pub.num_warnings == 0 ? JpegOutcome::Whole : JpegOutcome::Warned;
    result.dataRanOut = src.ranOut;
    result.pictureEnd = position(src);
}

} // namespace

JpegResult DecodeJpeg(const JpegInput &input, JpegRowSink *sink)
{
    JpegResult result;
    if (input.Size() < 2)
        return result;

    std::unique_ptr<unsigned char[]> buffer;
    if (input.IsFile())
        buffer.reset(new unsigned char[JpegPieceSize]);

    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    Errors err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.pub.output_message = outputMessage;
    err.scanBrokeOff = false;

    // Outlives the decoder's memory, given back after it.
    HeldCoefficients held;
    Source src;
    std::memset(&src, 0, sizeof src);
    src.pub.init_source = initSource;
    src.pub.fill_input_buffer = fillInput;
    src.pub.skip_input_data = skipInput;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = termSource;
    src.input = &input;
    src.buffer = buffer.get();

    if (setjmp(err.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        // Bounds the decoder's own buffers: the coefficients of a
        // multi-scan picture (checked before against
        // MaxJpegCoefficientBytes), row buffers and tables besides.
        cinfo.mem->max_memory_to_use = long(MaxJpegCoefficientBytes + (16u << 20));
        decodeInto(cinfo, err, src, sink, result, held);
    }
    // No jump may lead back into decodeInto's frame, which has returned.
    if (setjmp(err.jump) == 0)
        jpeg_destroy_decompress(&cinfo);
    result.readError = src.readError;
    return result;
}

std::string JpegLibraryVersion()
{
#define BRAVELKO_TEXT(x) #x
#define BRAVELKO_EXPANDED_TEXT(x) BRAVELKO_TEXT(x)
    const std::string api = "libjpeg " + std::to_string(JPEG_LIB_VERSION / 10) + "."
                            + std::to_string(JPEG_LIB_VERSION % 10);
#ifdef LIBJPEG_TURBO_VERSION
    return std::string("libjpeg-turbo ") + BRAVELKO_EXPANDED_TEXT(LIBJPEG_TURBO_VERSION) + " (" + api + ")";
#else
    return api;
#endif
#undef BRAVELKO_EXPANDED_TEXT
#undef BRAVELKO_TEXT
}

} // namespace decode
