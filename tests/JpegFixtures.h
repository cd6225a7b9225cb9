#pragma once
// JPEG test pictures, made with libjpeg's encoder (the program itself only
// decodes).

#include <QByteArray>
#include <QColor>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace fixtures {

struct JpegOptions {
    int width = 64;
    int height = 48;
    QColor top = Qt::red;     // colour of the upper half
    QColor bottom = Qt::blue; // colour of the lower half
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

// The picture with the width and height in its (baseline) frame header
// replaced.
inline QByteArray WithSize(QByteArray jpeg, int width, int height)
{
    const qsizetype sof = FindMarker(jpeg, 0xC0);
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// A block of a few hundred bytes whose header claims 10000 x 9999 pixels:
// the whole of an 8 x 8 grey picture, its size changed. Its data end after
// the first block; a decoder that pads the rest decodes 100 megapixels.
inline QByteArray HugeHeaderJpeg()
{
    JpegOptions o;
    o.width = 8;
    o.height = 8;
    o.grey = true;
    return WithSize(EncodeJpeg(o), 10000, 9999);
}

// A progressive picture of one colour, written byte by byte rather than by
// libjpeg's encoder (which would need the whole coefficient buffer of a
// huge picture and refuses scans that repeat). It holds a DC scan of every
// component, a first AC scan of the luminance and then `refinements` AC
// refinement scans of it; every refinement after the first repeats the same
// bit position, which a decoder takes with a warning and decodes in full
// all the same. All AC coefficients are 0 and the DC scan costs a bit per
// block (a zero difference), so the data stay small for any picture size:
// 14000 x 14000 grey with 1000 refinement scans is about 600 KB and asks a
// decoder for 1001 passes over 3 million blocks.
struct ManyScanOptions {
    int width = 640;
    int height = 480;
    int refinements = 1000;
    bool grey = false; // one component; otherwise YCbCr 4:2:0
    QColor colour = Qt::red;
    // A baseline picture instead: one scan of all components, every block
    // its DC difference and an end of block (`refinements` is not used).
    bool baseline = false;
};

namespace detail {

// Entropy-coded bits with 0xFF bytes stuffed; the last byte is padded with
// ones.
class BitWriter {
public:
    explicit BitWriter(QByteArray &out) : m_out(out) {}
    void put(std::uint32_t bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = (m_byte << 1) | ((bits >> i) & 1u);
            if (++m_filled == 8)
                flushByte();
        }
    }
    void finish()
    {
        while (m_filled != 0)
            put(1, 1);
    }

private:
    void flushByte()
    {
        m_out += char(m_byte);
        if (m_byte == 0xFF)
            m_out += char(0);
        m_byte = 0;
        m_filled = 0;
    }
    QByteArray &m_out;
    std::uint32_t m_byte = 0;
    int m_filled = 0;
};

inline void putMarker(QByteArray &out, unsigned char code, const QByteArray &body)
{
    out += char(0xFF);
    out += char(code);
    const int length = int(body.size()) + 2;
    out += char(length >> 8);
    out += char(length & 0xFF);
    out += body;
}

// DC table: a zero difference is the 1-bit code 0; size categories 1..11
// have the 5-bit codes 10000 + (category - 1).
inline void putDcDifference(BitWriter &bits, int diff)
{
    if (diff == 0) {
        bits.put(0, 1);
        return;
    }
    const int magnitude = std::abs(diff);
    int category = 0;
    while ((1 << category) <= magnitude)
        ++category;
    bits.put(0x10u + unsigned(category - 1), 5);
    const int value = diff > 0 ? diff : diff + (1 << category) - 1;
    bits.put(std::uint32_t(value), category);
}

// AC table: the end-of-band runs EOB0..EOB14 have the 4-bit codes 0..14.
// Covers `blocks` blocks with runs of at most 32767.
inline void putEndOfBandRun(BitWriter &bits, long long blocks)
{
    while (blocks > 0) {
        const int run = int(std::min<long long>(blocks, 32767));
        int r = 0;
        while ((2 << r) <= run)
            ++r;
        bits.put(std::uint32_t(r), 4);
        bits.put(std::uint32_t(run - (1 << r)), r);
        blocks -= run;
    }
}

} // namespace detail

inline QByteArray ManyScanJpeg(const ManyScanOptions &o = {})
{
    using detail::BitWriter;
    using detail::putMarker;
    const int components = o.grey ? 1 : 3;
    // DC coefficients with a quantisation of 1: 8 times the level's
    // distance from the middle.
    const QColor c = o.colour;
    const double y = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
    const double cb = -0.168736 * c.red() - 0.331264 * c.green() + 0.5 * c.blue() + 128;
    const double cr = 0.5 * c.red() - 0.418688 * c.green() - 0.081312 * c.blue() + 128;
    const int dc[3] = {int((y - 128) * 8), int((cb - 128) * 8), int((cr - 128) * 8)};

    QByteArray out("\xFF\xD8", 2);
    putMarker(out, 0xDB, QByteArray(1, char(0)) + QByteArray(64, char(1)));

    QByteArray sof;
    sof += char(8);
    sof += char(o.height >> 8);
    sof += char(o.height & 0xFF);
    sof += char(o.width >> 8);
    sof += char(o.width & 0xFF);
    sof += char(components);
    for (int i = 0; i < components; ++i) {
        sof += char(i + 1);
        sof += char(o.grey ? 0x11 : (i == 0 ? 0x22 : 0x11));
        sof += char(0);
    }
    putMarker(out, o.baseline ? 0xC0 : 0xC2, sof);

    QByteArray dht;
    dht += char(0x00); // DC table 0
    for (int len = 1; len <= 16; ++len)
        dht += char(len == 1 ? 1 : len == 5 ? 11 : 0);
    for (int v = 0; v <= 11; ++v)
        dht += char(v);
    dht += char(0x10); // AC table 0
    for (int len = 1; len <= 16; ++len)
        dht += char(len == 4 ? 15 : 0);
    for (int r = 0; r <= 14; ++r)
        dht += char(r << 4);
    putMarker(out, 0xC4, dht);

    auto scanHeader = [&out](const std::vector<int> &ids, int ss, int se, int ah, int al) {
        QByteArray sos;
        sos += char(ids.size());
        for (int id : ids) {
            sos += char(id);
            sos += char(0x00);
        }
        sos += char(ss);
        sos += char(se);
        sos += char((ah << 4) | al);
        putMarker(out, 0xDA, sos);
    };

    // The DC scan (or the baseline scan): the first block of each component
    // carries its level, every other block repeats it.
    const long long lumaBlocks = (long long)((o.width + 7) / 8) * ((o.height + 7) / 8);
    {
        BitWriter bits(out);
        auto block = [&bits, &o](int diff) {
            detail::putDcDifference(bits, diff);
            if (o.baseline)
                bits.put(0, 4); // end of block
        };
        if (o.grey) {
            scanHeader({1}, 0, o.baseline ? 63 : 0, 0, 0);
            for (long long b = 0; b < lumaBlocks; ++b)
                block(b == 0 ? dc[0] : 0);
        } else {
            scanHeader({1, 2, 3}, 0, o.baseline ? 63 : 0, 0, 0);
            const long long mcus = (long long)((o.width + 15) / 16) * ((o.height + 15) / 16);
            for (long long m = 0; m < mcus; ++m) {
                for (int k = 0; k < 4; ++k)
                    block(m == 0 && k == 0 ? dc[0] : 0);
                block(m == 0 ? dc[1] : 0);
                block(m == 0 ? dc[2] : 0);
            }
        }
        bits.finish();
    }
    for (int s = 0; !o.baseline && s <= o.refinements; ++s) {
        // s == 0: the first AC scan (bit position 1), then the refinements.
        scanHeader({1}, 1, 63, s == 0 ? 0 : 1, s == 0 ? 1 : 0);
        BitWriter bits(out);
        detail::putEndOfBandRun(bits, lumaBlocks);
        bits.finish();
    }
    out += "\xFF\xD9";
    return out;
}

// The data with one of its scans (0-based, with the tables written just
// before it) repeated `copies` more times right after it.
inline QByteArray RepeatScan(const QByteArray &jpeg, int scan, int copies)
{
    auto isSegmentMarker = [&jpeg](qsizetype i) {
        const auto code = static_cast<unsigned char>(jpeg[i + 1]);
        return static_cast<unsigned char>(jpeg[i]) == 0xFF && code != 0x00 && code != 0xFF
               && !(code >= 0xD0 && code <= 0xD7);
    };
    // The first marker after the entropy-coded data of the scan whose
    // header starts at `sos`.
    auto scanEnd = [&](qsizetype sos) {
        qsizetype i = sos + 2
                      + ((static_cast<unsigned char>(jpeg[sos + 2]) << 8) | static_cast<unsigned char>(jpeg[sos + 3]));
        while (i + 1 < jpeg.size() && !isSegmentMarker(i))
            ++i;
        return i;
    };
    const qsizetype sos = FindMarker(jpeg, 0xDA, scan);
    const qsizetype begin = scan == 0 ? sos : scanEnd(FindMarker(jpeg, 0xDA, scan - 1));
    const qsizetype end = scanEnd(sos);
    const QByteArray part = jpeg.mid(begin, end - begin);
    QByteArray out = jpeg.left(end);
    for (int i = 0; i < copies; ++i)
        out += part;
    out += jpeg.mid(end);
    return out;
}

// Two colours are alike (JPEG is lossy).
inline bool Near(QRgb a, QColor b, int tolerance = 24)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace fixtures
