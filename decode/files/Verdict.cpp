/*
 * Decides what a written block holds and puts the result into German words. JudgeBlock first runs
 * JudgeJpeg, which decodes the picture and then walks the bytes behind its end marker. If the
 * block does not start as a JPEG, it checks whether the payload was taken in the wrong mode. Input
 * comes through JpegInput, so memory and files share one path. VerdictCounts sums the verdicts of
 * many blocks.
 */
#include "Verdict.h"

#include <memory>

namespace decode {

namespace {

// A character as the byte value it stands for (0-255).
inline unsigned char byteValue(char c)
{
    // A plain char may be signed, and 0xFF would then compare as -1.
    return static_cast<unsigned char>(c);
}

// Bytes a device or a file system may leave after a picture's end marker.
inline bool isFill(unsigned char c)
{
    return c == 0x00 || c == 0xFF || c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

bool startsAsJpeg(std::string_view b)
{
    return b.size() >= 2 && byteValue(b[0]) == 0xFF && byteValue(b[1]) == 0xD8;
}

// Hands the input from `from` on to `f(bytes, n)` a piece at a time (memory
// at once), until `f` returns false or the input ends.
template <typename F>
void forEachPiece(const JpegInput &input, std::uint64_t from, F f)
{
    if (from >= input.Size())
        return;
    if (const unsigned char *direct = input.Direct(from)) {
        f(direct, std::size_t(input.Size() - from));
        return;
    }
    std::unique_ptr<unsigned char[]> piece(new unsigned char[JpegPieceSize]);
    for (std::uint64_t at = from; at < input.Size();) {
        const std::size_t n = input.Read(at, piece.get(), JpegPieceSize);
        // A read that gives nothing must end the walk, or the position would stand still and the
        // loop would not finish.
        if (n == 0 || !f(piece.get(), n))
            return;
        at += n;
    }
}

// What follows a picture's end marker: how far the bytes that are not fill
// reach, and how many picture starts (FF D8 FF) are among them.
struct Rest {
    std::uint64_t trailing = 0;
    int starts = 0;
};

// For 0D 0A 41 0A after the end marker, trailing becomes 3: fill before the last other byte
// counts, fill behind it does not.
Rest restAfter(const JpegInput &input, std::uint64_t end)
{
    Rest rest;
    std::uint64_t at = end;
    unsigned last2 = 0; // the two bytes before the piece, the later one low
    forEachPiece(input, end, [&](const unsigned char *bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = bytes[i];
            // The last two bytes are kept from piece to piece, so a start split into FF D8 and FF
            // is counted too.
            if (c == 0xFF && last2 == 0xFFD8)
                ++rest.starts;
            last2 = ((last2 << 8) | c) & 0xFFFF;
            if (!isFill(c))
                rest.trailing = at + i + 1 - end;
        }
        at += n;
        return true;
    });
    return rest;
}

// The notes for a picture the limits kept from being checked to its end.
std::string limitNote(const JpegResult &r)
{
    switch (r.limit) {
    case JpegLimit::None: break;
    case JpegLimit::Side:
    case JpegLimit::Pixels:
    case JpegLimit::CoefficientMemory: return "zu groß zum Prüfen";
    case JpegLimit::Scans: return "mehr als " + std::to_string(MaxJpegScans) + " Scans";
    case JpegLimit::BlockVisits: return "zu aufwendig zum Prüfen";
    }
    return {};
}

} // namespace

const char *VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Picture: return "Bild";
    case Verdict::Cut: return "abgeschnitten";
    case Verdict::Trailing: return "Bild mit Rest";
    case Verdict::HexText: return "Hex-Text";
    case Verdict::RawBytes: return "Rohdaten";
    case Verdict::NotJpeg: break;
    }
    return "kein JPEG";
}

bool VerdictFromName(std::string_view name, Verdict &verdict)
{
    // Relies on the enum running from 0 without gaps and on Kinds matching it; verdict stays
    // untouched when no name fits.
    for (int i = 0; i < VerdictCounts::Kinds; ++i) {
        if (name == VerdictName(Verdict(i))) {
            verdict = Verdict(i);
            return true;
        }
    }
    return false;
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
    // Two pictures and one cut block give "2 Bilder, 1 abgeschnitten"; a count of 0 is left out.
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

std::string VerdictDetail(const BlockVerdict &v)
{
    if (v.verdict != Verdict::Trailing)
        return {};
    // The count includes the first picture, so 3 means two further starts. The bytes are told when
    // no further start was found.
    if (v.pictures >= 3)
        return "mehrere Bilder";
    if (v.pictures == 2)
        return "zwei Bilder";
    return std::to_string(v.trailing) + (v.trailing == 1 ? " Byte" : " Bytes") + " nach dem Bildende";
}

BlockVerdict JudgeJpeg(const JpegInput &bytes, JpegRowSink *sink, JpegResult *decoded)
{
    BlockVerdict v;
    unsigned char start[2] = {};
    // Too short or another start gives NotJpeg with pictures 0; nothing is decoded and the
    // caller's decoded is left as it was.
    if (bytes.Read(0, start, 2) != 2 || start[0] != 0xFF || start[1] != 0xD8)
        return v;
    // Stands until the decoder reports a whole picture with its end reached; the early return
    // below keeps it, with size and note filled in.
    v.verdict = Verdict::Cut;
    v.pictures = 1;
    const JpegResult r = DecodeJpeg(bytes, sink);
    if (decoded)
        *decoded = r;
    v.width = r.width;
    v.height = r.height;
    v.note = limitNote(r);
    if (r.outcome != JpegOutcome::Whole || !r.EndReached())
        return v;
    const Rest rest = restAfter(bytes, r.pictureEnd);
    v.trailing = rest.trailing;
    v.pictures += rest.starts;
    // A start counted in the rest holds D8, which is not fill, so trailing is above 0 whenever
    // pictures is above 1.
    v.verdict = v.trailing == 0 ? Verdict::Picture : Verdict::Trailing;
    return v;
}

BlockVerdict JudgeJpeg(std::string_view bytes)
{
    return JudgeJpeg(JpegInput::Memory(bytes));
}

bool IsHexText(const JpegInput &bytes)
{
    HexScan scan;
    forEachPiece(bytes, 0, [&scan](const unsigned char *piece, std::size_t n) { return scan.Feed(piece, n); });
    return scan.Result();
}

BlockVerdict JudgeBlock(const JpegInput &written, TakenAs takenAs, std::string_view payloadHead, JpegRowSink *sink,
                        JpegResult *decoded)
{
    BlockVerdict v = JudgeJpeg(written, sink, decoded);
    // The bytes start as a JPEG, so even a cut picture keeps its verdict and the mode is not
    // questioned.
    if (v.pictures > 0)
        return v;
    // Raw mode leaves hex text readable in the written bytes. Hex mode has already decoded them,
    // so there the payload's start as recorded is looked at. Decided stays NotJpeg.
    if (takenAs == TakenAs::Raw && IsHexText(written))
        v.verdict = Verdict::HexText;
    else if (takenAs == TakenAs::Hex && startsAsJpeg(payloadHead))
        v.verdict = Verdict::RawBytes;
    return v;
}

BlockVerdict JudgeBlock(std::string_view written, TakenAs takenAs, std::string_view payloadHead)
{
    return JudgeBlock(JpegInput::Memory(written), takenAs, payloadHead);
}

} // namespace decode
