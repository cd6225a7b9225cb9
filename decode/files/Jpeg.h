#pragma once
// The program's one JPEG decoder, on libjpeg: it judges converted blocks
// and decodes the pictures shown. Plain C++; never throws and never
// crashes on broken data.
//
// Its input is bytes in memory or a range of an open file, read in pieces
// into one buffer of 64 KiB, so its memory stays flat whatever the size.
// Its work is bounded before it is done, whatever the data ask for, by one
// set of limits:
//
// - a side longer than MaxJpegSide or more than MaxJpegPixels pixels: the
//   picture is refused after its header;
// - a multi-scan (progressive) picture keeps all its coefficients while its
//   scans come in, 128 bytes for each 8 x 8 block of each component,
//   whatever the scale it is decoded at: one that needs more than
//   MaxJpegCoefficientBytes is refused after its header;
// - the scans of a multi-scan picture are counted as they come in: after
//   MaxJpegScans, or once MaxJpegBlockVisits 8 x 8 blocks have been decoded
//   over all of them, the rest of the input is left unread and the picture
//   is what its scans so far give it;
// - decoding stops where the data end, the input's or (for a picture of
//   one scan) its coded data's at a marker: a picture cut short is not
//   padded out to the size its header claims.
//
// Rows go to a JpegRowSink at the largest scale n/8 (n = 1..8) that fits
// the sink's bounds. Without a sink the picture is decoded at 1/8, in grey
// where it can be, into nothing: enough to tell whether it decodes to its
// end and where that end is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace decode {

// Pictures longer than this in either direction are refused.
constexpr std::uint32_t MaxJpegSide = 16384;

// Pictures with more pixels than this are refused.
constexpr std::uint64_t MaxJpegPixels = 100'000'000;

// The coefficients a multi-scan picture may need held: 48 MiB take a
// 16-megapixel YCbCr 4:2:0 picture, a 24-megapixel greyscale one or
// 8 megapixels at 4:4:4. Pictures of one scan need none.
constexpr std::uint64_t MaxJpegCoefficientBytes = 48u << 20;

// The scans of a multi-scan picture read at most. Encoders write about ten
// (libjpeg's standard progression: 10); a dozen is common.
constexpr int MaxJpegScans = 64;

// 8 x 8 blocks decoded over all scans of a multi-scan picture at most: the
// blocks of 12 full passes over the largest picture the coefficient limit
// takes in.
constexpr std::uint64_t MaxJpegBlockVisits = 12 * (MaxJpegCoefficientBytes / 128);

// The largest side a picture decoded at 1/8 can have.
constexpr std::uint32_t MaxJpegEighthSide = (MaxJpegSide + 7) / 8;

// Where the decoder's bytes come from: a view of memory (which must outlive
// the input) or a range of an open file descriptor, read with pread in
// pieces (the descriptor stays the caller's).
class JpegInput {
public:
    static JpegInput Memory(std::string_view bytes);
    static JpegInput File(int fd, std::uint64_t offset, std::uint64_t size);

    std::uint64_t Size() const { return m_size; }
    bool IsFile() const { return m_file; }

    // Copies up to `n` bytes from `at` (relative to the input) into `to`;
    // returns how many were copied, fewer only at the end of the input or
    // when the file can't be read (then `*error` is the system's errno).
    std::size_t Read(std::uint64_t at, unsigned char *to, std::size_t n, int *error = nullptr) const;

    // The bytes from `at` on, when the input is memory (null for an empty
    // view); null for a file.
    const unsigned char *Direct(std::uint64_t at) const;

private:
    JpegInput() = default;
    std::string_view m_memory;
    bool m_file = false;
    int m_fd = -1;
    std::uint64_t m_offset = 0;
    std::uint64_t m_size = 0;
};

// The size of the pieces a file input is read in.
constexpr std::size_t JpegPieceSize = 64 * 1024;

// Receives the decoded rows, top to bottom; rows not delivered (the data
// ended or broke off first) are the sink's to fill.
class JpegRowSink {
public:
    virtual ~JpegRowSink() = default;
    // The largest picture the sink wants: the decoder takes the largest
    // scale n/8 whose result fits, 1/8 when none does. 0: no bound.
    virtual unsigned MaxWidth() const { return 0; }
    virtual unsigned MaxHeight() const { return 0; }
    // Rows of 32-bit words 0xFFRRGGBB in the machine's byte order (4 bytes
    // a pixel, grey pictures too) instead of grey or red, green, blue bytes.
    virtual bool WantsWords() const { return false; }
    // The size the rows come in and their bytes per pixel: 1 (grey), 3
    // (red, green, blue) or 4 (words). False: the sink can't take them (no
    // memory); the decode ends as a failure.
    virtual bool Begin(unsigned width, unsigned height, int components) = 0;
    // Where row y is decoded to (width * components bytes), or null for
    // the decoder's own row buffer.
    virtual unsigned char *RowBuffer(unsigned /*y*/) { return nullptr; }
    // Row y is decoded, at `pixels` (the sink's buffer when it gave one).
    virtual void Row(unsigned y, const unsigned char *pixels) = 0;
};

enum class JpegOutcome {
    NotJpeg, // the header could not be read
    Whole,   // decoded to its end marker without a warning
    Warned,  // decoded with warnings: corrupt data, or the data ran out
    Failed,  // libjpeg stopped on the data after a good header (errorCode)
    Refused, // refused after its header by a limit (limit)
    Stopped, // a multi-scan picture stopped at the scan limit or the work budget (limit)
};

enum class JpegLimit {
    None,
    Side,              // MaxJpegSide
    Pixels,            // MaxJpegPixels
    CoefficientMemory, // MaxJpegCoefficientBytes
    Scans,             // MaxJpegScans
    BlockVisits,       // MaxJpegBlockVisits
};

struct JpegResult {
    // The header could be read: the data start as a JPEG picture.
    bool isJpeg = false;
    // The size the header gives.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    JpegOutcome outcome = JpegOutcome::NotJpeg;
    // libjpeg's message code when Failed.
    int errorCode = 0;
    // The limit that refused or stopped the picture.
    JpegLimit limit = JpegLimit::None;
    // The coefficient buffer a multi-scan picture asks for, in bytes.
    std::uint64_t coefficientBytes = 0;
    // Scans read into the picture decoded (1 for a baseline picture).
    int scans = 0;
    // Where the decoder stopped, relative to the input: just past the end
    // marker it read, the input's size when the input ran out first, 0
    // when it was refused or stopped at a limit.
    std::uint64_t pictureEnd = 0;
    // The data ended before the picture was complete: the input ended
    // before its end marker, or (a picture of one scan) its coded data
    // broke off at a marker.
    bool dataRanOut = false;
    // The system's errno when the file could not be read (the data count as
    // ending there).
    int readError = 0;

    bool EndReached() const { return (outcome == JpegOutcome::Whole || outcome == JpegOutcome::Warned) && !dataRanOut; }
};

JpegResult DecodeJpeg(const JpegInput &input, JpegRowSink *sink = nullptr);

// The JPEG library the program was built with: "libjpeg-turbo 2.1.5
// (libjpeg 6.2)", or "libjpeg 8.0" for another one.
std::string JpegLibraryVersion();

} // namespace decode
