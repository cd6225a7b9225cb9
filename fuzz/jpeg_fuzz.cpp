// The JPEG decoder, as the picture area and the verdicts use it:
// DecodeJpegImage() never crashes, never throws, and keeps the promises of its
// result, the bounds of its work among them; the verdict from the same
// bytes agrees with it. (libjpeg itself is not instrumented: the coverage that guides
// the fuzzer is that of the wrapper.)
#include "FuzzSupport.h"

#include "decode/files/Verdict.h"
#include "picture/JpegDecode.h"

int FuzzOne(const std::uint8_t *data, std::size_t size)
{
    const JpegDecodeResult result = DecodeJpegImage(data, size);
    if (!result.isJpeg) {
        // No JPEG: no picture and no decoder error.
        FUZZ_CHECK(result.image.isNull());
        FUZZ_CHECK(result.errorCode == 0 && result.refusal == JpegRefusal::None);
        FUZZ_CHECK(result.scans == 0 && !result.limited);
    } else if (result.image.isNull()) {
        // A JPEG without a picture was refused or failed: the refusal or an
        // error says why.
        FUZZ_CHECK(result.Failed());
        FUZZ_CHECK(result.refusal == JpegRefusal::None || result.errorCode == 0);
    } else {
        const QSize full = result.fullSize;
        FUZZ_CHECK(result.refusal == JpegRefusal::None);
        FUZZ_CHECK(result.image.width() > 0 && result.image.height() > 0);
        FUZZ_CHECK(result.image.format() == QImage::Format_RGB32);
        // Only pictures within the limits are decoded ...
        FUZZ_CHECK(unsigned(full.width()) <= decode::MaxJpegSide && unsigned(full.height()) <= decode::MaxJpegSide);
        FUZZ_CHECK(std::uint64_t(full.width()) * std::uint64_t(full.height()) <= decode::MaxJpegPixels);
        // ... at their full size when they fit, else reduced to fit, or
        // to 1/8 when not even that fits.
        const bool fits = full.width() <= MaxDecodedWidth && full.height() <= MaxDecodedHeight;
        const bool eighth = result.image.width() == (full.width() + 7) / 8
                            && result.image.height() == (full.height() + 7) / 8;
        if (fits)
            FUZZ_CHECK(result.image.size() == full);
        else
            FUZZ_CHECK((result.image.width() <= MaxDecodedWidth && result.image.height() <= MaxDecodedHeight)
                       || eighth);
        FUZZ_CHECK(unsigned(result.image.width()) <= decode::MaxJpegEighthSide
                   && unsigned(result.image.height()) <= decode::MaxJpegEighthSide);
        // An error ends the decode wherever it is met; otherwise at least
        // one scan and at most the limit were read.
        if (result.errorCode == 0)
            FUZZ_CHECK(result.scans >= 1 && result.scans <= decode::MaxJpegScans);
        if (result.limited)
            FUZZ_CHECK(result.errorCode == 0);
    }

    // The verdict: only a picture the decoder takes whole is one, and its
    // end lies within the bytes.
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const decode::BlockVerdict v = decode::JudgeJpeg(bytes);
    const decode::JpegResult r = decode::DecodeJpeg(decode::JpegInput::Memory(bytes));
    const bool whole = r.outcome == decode::JpegOutcome::Whole && r.EndReached();
    FUZZ_CHECK((v.verdict == decode::Verdict::Picture || v.verdict == decode::Verdict::Trailing) == whole);
    if (whole) {
        FUZZ_CHECK(r.pictureEnd >= 4 && r.pictureEnd <= size);
        FUZZ_CHECK(v.trailing <= size - r.pictureEnd);
        FUZZ_CHECK((v.verdict == decode::Verdict::Picture) == (v.trailing == 0));
        FUZZ_CHECK(v.pictures >= 1);
    }
    if (result.isJpeg)
        FUZZ_CHECK(v.verdict != decode::Verdict::NotJpeg);
    return 0;
}
