#pragma once
// What a converted block holds, decided from the bytes written for it: a
// whole picture, a picture that breaks off, hex text or raw bytes taken in
// the wrong mode, or something else.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace decode {

enum class Verdict {
    Picture,  // "Bild": FF D8 ... FF D9, decodes to its end without a warning
    Cut,      // "abgeschnitten": starts as a JPEG but breaks off or decodes with warnings
    HexText,  // "Hex-Text": taken as raw bytes, but the payload is hex pairs
    RawBytes, // "Rohdaten": decoded as hex pairs, but the payload was raw JPEG bytes
    NotJpeg,  // "kein JPEG": anything else, an empty block too
};

// The German word for the verdict, as the converter prints it.
const char *VerdictName(Verdict verdict);

// How many blocks of each verdict: the converter's summary and the
// window's status line.
struct VerdictCounts {
    static constexpr int Kinds = 5; // Picture .. NotJpeg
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
};

// How the payload was taken when the bytes were written.
enum class TakenAs {
    Raw,     // binary mode: the payload's bytes as they are
    Hex,     // hex mode: every pair decoded, whatever the payload held
    Decided, // each block in the form its payload has (no wrong mode possible)
};

// The verdict for the bytes written for one block. `payloadHead` is the
// start of the payload as it stood in the recording (up to
// PayloadHeadLength bytes; only looked at for TakenAs::Hex). Decoding is
// bounded: at 1/8 scale, pictures of at most MaxCheckedPixels pixels, at
// most MaxCheckedScans scans, so a crafted block can't keep it busy.
BlockVerdict JudgeBlock(std::string_view written, TakenAs takenAs, std::string_view payloadHead = {});

// Only the JPEG part of the judgement: Picture, Cut or NotJpeg.
BlockVerdict JudgeJpeg(std::string_view bytes);

constexpr std::size_t PayloadHeadLength = 64;
constexpr std::uint64_t MaxCheckedPixels = 100'000'000;
// Encoders write about ten scans; a dozen is common.
constexpr int MaxCheckedScans = 64;
// A multi-scan (progressive) picture holds all of its coefficients while it
// is decoded, 128 bytes per 8 x 8 block and component: 24 MiB take about
// 8 megapixels at YCbCr 4:2:0. Pictures of one scan need little at any size.
constexpr std::size_t MaxCheckingMemory = 24u << 20;

// Whether the bytes are hex text: nothing but hex digits (either case),
// spaces, tabs, CR and LF, holding at least one digit pair followed by a
// space. Judging a whole payload or its first bytes.
bool IsHexText(std::string_view bytes);

// The form of a payload, decided from its first bytes (up to
// PayloadHeadLength): hex pairs when those are hex text, raw bytes
// otherwise. A head that ends inside a pair or a line break counts by what
// it holds so far.
bool PayloadIsHex(std::string_view head);

} // namespace decode
