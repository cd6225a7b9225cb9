#pragma once
// What a converted block holds, decided from the bytes written for it: a
// whole picture, a picture that breaks off, a picture with more after its
// end, hex text or raw bytes taken in the wrong mode, or something else.

#include "Jpeg.h"

#include "decode/scan/HexText.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace decode {

enum class Verdict {
    Picture,  // "Bild": decodes to its end marker without a warning, and the block ends there
    Cut,      // "abgeschnitten": starts as a JPEG but breaks off or decodes with warnings
    Trailing, // "Bild mit Rest": a whole picture, but more bytes follow its end marker
    HexText,  // "Hex-Text": taken as raw bytes, but the payload is hex pairs
    RawBytes, // "Rohdaten": decoded as hex pairs, but the payload was raw JPEG bytes
    NotJpeg,  // "kein JPEG": anything else, an empty block too
};

// The German word for the verdict, as the converter prints it.
const char *VerdictName(Verdict verdict);
// The verdict whose name this is; false for any other text.
bool VerdictFromName(std::string_view name, Verdict &verdict);

// How many blocks of each verdict: the converter's summary and the
// window's status line.
struct VerdictCounts {
    static constexpr int Kinds = 6; // Picture .. NotJpeg
    std::uint64_t byVerdict[Kinds] = {};

    std::uint64_t &operator[](Verdict v) { return byVerdict[int(v)]; }
    std::uint64_t operator[](Verdict v) const { return byVerdict[int(v)]; }
    std::uint64_t Total() const;
    VerdictCounts &operator+=(const VerdictCounts &other);
    // "1 Bild, 5 Hex-Text": each verdict met, in the order of Verdict, with
    // its count ("Bild"/"Bilder" for pictures, else the verdict's name);
    // empty when there are none. `number` writes a count (the window groups
    // its digits); plain decimal digits when not given.
    std::string Text(const std::function<std::string(std::uint64_t)> &number = {}) const;
};

struct BlockVerdict {
    Verdict verdict = Verdict::NotJpeg;
    // A whole picture's size in pixels; for a cut one, what its header says
    // (0 when it has none).
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Why a picture was not checked to its end ("zu groß zum Prüfen",
    // "mehr als 64 Scans"), else empty.
    std::string note;
    // Bytes after the picture's end marker up to the block's end, but for
    // the fill at the block's end (CR, LF, space, tab, 0x00, 0xFF).
    std::uint64_t trailing = 0;
    // Pictures in the block: 0 when it does not start as one, else 1 and
    // one more for each picture start (FF D8 FF) after the first picture's
    // end marker.
    int pictures = 0;
};

// What the verdict's name leaves out: "zwei Bilder", "mehrere Bilder" or
// "700 Bytes nach dem Bildende" for a picture with more after its end;
// empty for the other verdicts.
std::string VerdictDetail(const BlockVerdict &v);

// How the payload was taken when the bytes were written.
enum class TakenAs {
    Raw,     // binary mode: the payload's bytes as they are
    Hex,     // hex mode: every pair decoded, whatever the payload held
    Decided, // each block in the form its payload has (no wrong mode possible)
};

// The verdict for the bytes written for one block. `payloadHead` is the
// start of the payload as it stood in the recording (up to
// PayloadHeadLength bytes; only looked at for TakenAs::Hex). The decoding
// is bounded by the limits of DecodeJpeg() (Jpeg.h), so a crafted block
// can't keep it busy; a picture those stop is "abgeschnitten" with a note.
BlockVerdict JudgeBlock(std::string_view written, TakenAs takenAs, std::string_view payloadHead = {});

// The same for bytes in memory or in a file, read in pieces. With a sink,
// the picture is decoded once, at the sink's scale, for the verdict and the
// sink's rows; `decoded` (when given) receives what the decoder said, when
// the block starts as a JPEG.
BlockVerdict JudgeBlock(const JpegInput &written, TakenAs takenAs, std::string_view payloadHead,
                        JpegRowSink *sink = nullptr, JpegResult *decoded = nullptr);

// Only the JPEG part of the judgement: Picture, Cut, Trailing or NotJpeg.
BlockVerdict JudgeJpeg(std::string_view bytes);
BlockVerdict JudgeJpeg(const JpegInput &bytes, JpegRowSink *sink = nullptr, JpegResult *decoded = nullptr);

// Whether the whole input is hex text (as IsHexText() over its bytes, in
// HexText.h), read in pieces.
bool IsHexText(const JpegInput &bytes);

} // namespace decode
