/*
 * Paints a numbered picture into an RGB buffer and compresses it to a JPEG in memory. The drawing
 * goes through a small canvas whose rectangle fill clips to the image and also serves as the pen
 * for the dot font. Layers are painted back to front, so the order of the calls decides what stays
 * visible. Errors inside libjpeg jump back into the encoder, which cleans up and throws.
 */
#include "tools/sim/TestCard.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace sim {
namespace {

// 5x7 glyphs, one byte per row, bit 4 the leftmost column.
struct Glyph {
    char ch;
    // A row of 0x11 sets bits 4 and 0, the leftmost and rightmost dots; 0x1F sets all five.
    std::array<unsigned char, 7> rows;
};

// One glyph a line.
// clang-format off
constexpr Glyph Font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};
// clang-format on

const Glyph *FindGlyph(char ch)
{
    // Only the characters in the table are found. Lower-case letters are not among them and come
    // out blank.
    for (const Glyph &g : Font)
        if (g.ch == ch)
            return &g;
    return nullptr; // blank
}

struct Rgb {
    unsigned char r, g, b;
};

// Draws into an image it does not own; the image must outlive the canvas and have its pixel buffer
// already sized.
class Canvas {
public:
    explicit Canvas(Image &image) : m_image(image) {}

    void Fill(int x0, int y0, int x1, int y1, Rgb c)
    {
        // The rectangle includes x0 and y0 but not x1 and y1. After clipping, one that lies
        // outside the image has no pixels left and draws nothing, so callers need not check their
        // coordinates.
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, m_image.width);
        y1 = std::min(y1, m_image.height);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                // Three bytes a pixel: at width 160, pixel (2, 1) starts at (160 + 2) * 3 = 486.
                unsigned char *p = &m_image.rgb[(static_cast<std::size_t>(y) * m_image.width + x) * 3];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
    }

    // Text with its top left corner at (x, y), each font dot scale x scale pixels.
    void Text(int x, int y, const std::string &text, int scale, Rgb c)
    {
        for (char ch : text) {
            if (const Glyph *g = FindGlyph(ch))
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (g->rows[row] & (0x10 >> col))
                            Fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, c);
            // Five dots of glyph and one of gap. A character without a glyph moves on just as far.
            x += 6 * scale;
        }
    }

    static int TextWidth(const std::string &text, int scale)
    {
        // The last character has no gap after it: two characters at scale 2 take (12 - 1) * 2 = 22
        // pixels.
        return text.empty() ? 0 : (static_cast<int>(text.size()) * 6 - 1) * scale;
    }

private:
    Image &m_image;
};

struct JpegError {
    // Must stay the first member: OnJpegError() gets a pointer to mgr and casts it to the whole
    // structure.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo)
{
    // libjpeg does not expect error_exit to return, so control leaves for the setjmp in
    // EncodeJpeg().
    std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

} // namespace

Image DrawTestCard(const CardOptions &card)
{
    Image img;
    // With at least 8 pixels of width, each of the eight colour bars is one pixel wide or more.
    img.width = std::max(card.width, 8);
    img.height = std::max(card.height, 8);
    img.rgb.assign(static_cast<std::size_t>(img.width) * img.height * 3, 0);
    Canvas canvas(img);
    const int w = img.width;
    const int h = img.height;
    // Line thickness and small text grow with the picture: 1 at width 160, 4 at width 640.
    const int unit = std::max(1, w / 160);

    // Colour bars over the upper part, turned by the variant.
    static constexpr Rgb bars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                   {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    const int barsBottom = h * 62 / 100;
    // Both edges come from the same formula, so neighbouring bars meet without a gap even when the
    // width is no multiple of 8. Variant 3 starts with the fourth colour and wraps around after
    // the eighth.
    for (int i = 0; i < 8; ++i)
        canvas.Fill(i * w / 8, 0, (i + 1) * w / 8, barsBottom, bars[(i + card.variant) % 8]);

    // Grey ramp in sixteen steps.
    const int rampBottom = h * 78 / 100;
    for (int i = 0; i < 16; ++i) {
        // 15 * 17 is 255, so the ramp runs from full black to full white.
        const auto v = static_cast<unsigned char>(i * 17);
        canvas.Fill(i * w / 16, barsBottom, (i + 1) * w / 16, rampBottom, {v, v, v});
    }

    // Frame and centre cross.
    const Rgb white{255, 255, 255};
    canvas.Fill(0, 0, w, unit, white);
    canvas.Fill(0, h - unit, w, h, white);
    canvas.Fill(0, 0, unit, h, white);
    canvas.Fill(w - unit, 0, w, h, white);
    canvas.Fill(w / 2 - unit / 2 - 1, 0, w / 2 + unit / 2 + 1, rampBottom, {128, 128, 128});
    canvas.Fill(0, barsBottom / 2 - unit / 2 - 1, w, barsBottom / 2 + unit / 2 + 1, {128, 128, 128});

    // The big number on a black box in the middle of the bars.
    const std::string digits = std::to_string(card.number);
    // The number starts at about six tenths of the bars' height and shrinks until it fits 85 % of
    // the width. On a 160 x 120 card the scale starts at 6; "1234" would be 138 pixels wide there,
    // over the 136 allowed, and drops to 5.
    int scale = std::max(1, barsBottom * 6 / 10 / 7);
    while (scale > 1 && Canvas::TextWidth(digits, scale) > w * 85 / 100)
        --scale;
    const int tw = Canvas::TextWidth(digits, scale);
    const int th = 7 * scale;
    const int tx = (w - tw) / 2;
    const int ty = (barsBottom - th) / 2;
    // The box reaches two font dots beyond the digits on each side and covers the centre of the
    // cross.
    canvas.Fill(tx - 2 * scale, ty - 2 * scale, tx + tw + 2 * scale, ty + th + 2 * scale, {0, 0, 0});
    canvas.Text(tx, ty, digits, scale, white);

    // Label line and settings at the bottom.
    canvas.Fill(unit, rampBottom, w - unit, h - unit, {24, 24, 48});
    const int textScale = unit;
    // Centres the seven dot rows between the ramp and the lower frame: row 102 on a 160 x 120
    // card.
    const int lineY = rampBottom + (h - unit - rampBottom - 7 * textScale) / 2;
    canvas.Text(3 * unit, lineY, card.label, textScale, white);
    std::string marks;
    if (card.flash)
        marks += "BLITZ";
    if (card.direct)
        marks += marks.empty() ? "DIREKT" : " DIREKT";
    canvas.Text(w - 3 * unit - Canvas::TextWidth(marks, textScale), lineY, marks, textScale, {255, 220, 0});

    // Runs last, so frame, digits and label brighten too. Each value moves a third of the way to
    // 255: 0 becomes 85, 16 becomes 95, and 255 stays, so nothing overflows.
    if (card.flash)
        for (unsigned char &v : img.rgb)
            v = static_cast<unsigned char>(v + (255 - v) / 3);
    return img;
}

std::string EncodeJpeg(const Image &image, int quality)
{
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // Has to be set before the first libjpeg call that can fail. An error in any later call comes
    // back here with a nonzero value, and the exception is thrown from this function, not through
    // libjpeg's C code.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error("JPEG-Kodierung fehlgeschlagen");
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates the output buffer and enlarges it as needed, but leaves freeing it to the
    // caller.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality follows
    // because the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, though the compressor only reads the row.
        auto *row = const_cast<JSAMPLE *>(&image.rgb[cinfo.next_scanline * stride]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Built after the last libjpeg call, so an error jump cannot skip the string's destructor. The
    // size is final only once jpeg_finish_compress() has run.
    std::string out(reinterpret_cast<const char *>(buffer), size);
    std::free(buffer);
    return out;
}

std::string MakeTestCard(const CardOptions &card)
{
    return EncodeJpeg(DrawTestCard(card));
}

} // namespace sim
