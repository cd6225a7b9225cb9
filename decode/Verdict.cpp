#include "Verdict.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace decode {

namespace {

// A character as the byte value it stands for (0-255).
inline unsigned char byteValue(char c)
{
    return static_cast<unsigned char>(c);
}

// Bytes a device or a file system may leave after the end marker FF D9.
inline bool isFill(unsigned char c)
{
    return c == 0x00 || c == 0xFF || c == '\r' || c == '\n';
}

bool startsAsJpeg(std::string_view b)
{
    return b.size() >= 2 && byteValue(b[0]) == 0xFF && byteValue(b[1]) == 0xD8;
}

// FF D9 as the last two bytes before the fill, after at least FF D8.
bool endsAsJpeg(std::string_view b)
{
    std::size_t n = b.size();
    while (n >= 4) {
        if (byteValue(b[n - 2]) == 0xFF && byteValue(b[n - 1]) == 0xD9)
            return true;
        if (!isFill(byteValue(b[n - 1])))
            return false;
        --n;
    }
    return false;
}

// Errors leave libjpeg through longjmp: no C++ exception and no object with
// a destructor may live in the frames it jumps over.
enum class Refusal { None, Memory, Scans };

struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    Refusal refusal;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<Errors *>(cinfo->err);
    // Past max_memory_to_use: the buffers of a multi-scan picture.
    if (err->pub.msg_code == JERR_OUT_OF_MEMORY || err->pub.msg_code == JERR_NO_BACKING_STORE)
        err->refusal = Refusal::Memory;
    std::longjmp(err->jump, 1);
}

// Warnings are counted by libjpeg itself (num_warnings); nothing is printed.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        ++cinfo->err->num_warnings;
}
void outputMessage(j_common_ptr) {}

// A picture of many scans (progressive) is stopped after MaxCheckedScans.
void progress(j_common_ptr cinfo)
{
    auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (cinfo->is_decompressor && d->input_scan_number > MaxCheckedScans) {
        auto *err = reinterpret_cast<Errors *>(cinfo->err);
        err->refusal = Refusal::Scans;
        std::longjmp(err->jump, 1);
    }
}

enum class Decoded { Whole, Warned, Failed, TooLarge, TooManyScans };

// Decodes at 1/8 scale, to the end marker. Plain C data only in here (see
// Errors).
Decoded decodeToEnd(const unsigned char *data, unsigned long size, std::uint32_t &width, std::uint32_t &height)
{
    jpeg_decompress_struct cinfo;
    Errors err;
    jpeg_progress_mgr monitor;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.pub.output_message = outputMessage;
    err.refusal = Refusal::None;
    volatile Decoded result = Decoded::Failed;
    JSAMPARRAY rows = nullptr;
    if (setjmp(err.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        // The decoder's buffers (for a progressive picture, all of its
        // coefficients) stay below this; more fails as an error.
        cinfo.mem->max_memory_to_use = long(MaxCheckingMemory);
        monitor.progress_monitor = progress;
        cinfo.progress = &monitor;
        jpeg_mem_src(&cinfo, data, size);
        jpeg_read_header(&cinfo, TRUE);
        width = cinfo.image_width;
        height = cinfo.image_height;
        if (std::uint64_t(cinfo.image_width) * cinfo.image_height > MaxCheckedPixels) {
            result = Decoded::TooLarge;
        } else {
            cinfo.scale_num = 1;
            cinfo.scale_denom = 8;
            cinfo.dct_method = JDCT_IFAST;
            cinfo.do_fancy_upsampling = FALSE;
            cinfo.do_block_smoothing = FALSE;
            if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE)
                cinfo.out_color_space = JCS_GRAYSCALE;
            jpeg_start_decompress(&cinfo);
            rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * JDIMENSION(cinfo.output_components), 1);
            while (cinfo.output_scanline < cinfo.output_height)
                jpeg_read_scanlines(&cinfo, rows, 1);
            jpeg_finish_decompress(&cinfo);
            result = err.pub.num_warnings == 0 ? Decoded::Whole : Decoded::Warned;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    if (err.refusal == Refusal::Memory)
        return Decoded::TooLarge;
    if (err.refusal == Refusal::Scans)
        return Decoded::TooManyScans;
    return result;
}

} // namespace

const char *VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Picture: return "Bild";
    case Verdict::Cut: return "abgeschnitten";
    case Verdict::HexText: return "Hex-Text";
    case Verdict::RawBytes: return "Rohdaten";
    case Verdict::NotJpeg: break;
    }
    return "kein JPEG";
}

std::uint64_t VerdictCounts::Total() const
{
    std::uint64_t n = 0;
    for (std::uint64_t c : byVerdict)
        n += c;
    return n;
}

VerdictCounts &VerdictCounts::operator+=(const VerdictCounts &other)
{
    for (int k = 0; k < Kinds; ++k)
        byVerdict[k] += other.byVerdict[k];
    return *this;
}

std::string VerdictCounts::Text(const std::function<std::string(std::uint64_t)> &number) const
{
    std::string text;
    for (int k = 0; k < Kinds; ++k) {
        const std::uint64_t n = byVerdict[k];
        if (n == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += number ? number(n) : std::to_string(n);
        text += ' ';
        const auto v = Verdict(k);
        text += v == Verdict::Picture ? (n == 1 ? "Bild" : "Bilder") : VerdictName(v);
    }
    return text;
}

BlockVerdict JudgeJpeg(std::string_view bytes)
{
    BlockVerdict v;
    if (!startsAsJpeg(bytes))
        return v;
    v.verdict = Verdict::Cut;
    std::uint32_t width = 0, height = 0;
    const Decoded d = decodeToEnd(reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<unsigned long>(bytes.size()), width, height);
    v.width = width;
    v.height = height;
    if (d == Decoded::TooLarge)
        v.note = "zu groß zum Prüfen";
    else if (d == Decoded::TooManyScans)
        v.note = "mehr als " + std::to_string(MaxCheckedScans) + " Scans";
    else if (d == Decoded::Whole && endsAsJpeg(bytes))
        v.verdict = Verdict::Picture;
    return v;
}

bool IsHexText(std::string_view bytes)
{
    static constexpr auto table = [] {
        struct T {
            unsigned char kind[256] = {}; // 1 digit, 2 space, 3 other white space
        } t;
        for (int c = '0'; c <= '9'; ++c)
            t.kind[c] = 1;
        for (int c = 'A'; c <= 'F'; ++c)
            t.kind[c] = 1;
        for (int c = 'a'; c <= 'f'; ++c)
            t.kind[c] = 1;
        t.kind[int(' ')] = 2;
        t.kind[int('\t')] = 3;
        t.kind[int('\r')] = 3;
        t.kind[int('\n')] = 3;
        return t;
    }();
    // Up to the first pair, one character at a time.
    std::size_t i = 0;
    bool pair = false;
    for (; i < bytes.size() && !pair; ++i) {
        const unsigned char k = table.kind[byteValue(bytes[i])];
        if (k == 0)
            return false;
        pair = k == 2 && i >= 2 && table.kind[byteValue(bytes[i - 1])] == 1 && table.kind[byteValue(bytes[i - 2])] == 1;
    }
    if (!pair)
        return false;
#if defined(__SSE2__) || defined(_M_X64)
    // The rest only has to hold no other character: a block of many
    // megabytes in binary mode is looked through at memory speed.
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i lower = _mm_set1_epi8(0x20), a = _mm_set1_epi8('a'), five = _mm_set1_epi8(5);
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n');
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + i));
        // Unsigned x <= n: min(x, n) == x.
        const __m128i d = _mm_sub_epi8(v, zero);
        const __m128i l = _mm_sub_epi8(_mm_or_si128(v, lower), a);
        const __m128i ok = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d), _mm_cmpeq_epi8(_mm_min_epu8(l, five), l)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (_mm_movemask_epi8(ok) != 0xFFFF)
            return false;
    }
#endif
    for (; i < bytes.size(); ++i)
        if (table.kind[byteValue(bytes[i])] == 0)
            return false;
    return true;
}

bool PayloadIsHex(std::string_view head)
{
    return IsHexText(head.substr(0, PayloadHeadLength));
}

BlockVerdict JudgeBlock(std::string_view written, TakenAs takenAs, std::string_view payloadHead)
{
    if (startsAsJpeg(written))
        return JudgeJpeg(written);
    BlockVerdict v;
    if (takenAs == TakenAs::Raw && IsHexText(written))
        v.verdict = Verdict::HexText;
    else if (takenAs == TakenAs::Hex && startsAsJpeg(payloadHead))
        v.verdict = Verdict::RawBytes;
    return v;
}

} // namespace decode
