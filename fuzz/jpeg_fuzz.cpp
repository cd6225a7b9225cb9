// The picture area's JPEG decoding: DecodeJpeg() never crashes, never
// throws, and keeps the promises of its result, the bounds of its work
// among them. (libjpeg itself is not instrumented: the coverage that guides
// the fuzzer is that of the wrapper.)
#include "FuzzSupport.h"

#include "picture/JpegDecode.h"

int FuzzOne(const std::uint8_t *data, std::size_t size)
{
    const JpegDecodeResult result = DecodeJpeg(data, size);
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
        FUZZ_CHECK(full.width() <= MaxJpegSide && full.height() <= MaxJpegSide);
        FUZZ_CHECK((long long)full.width() * full.height() <= MaxJpegPixels);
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
        FUZZ_CHECK(result.image.width() <= MaxDecodedSide && result.image.height() <= MaxDecodedSide);
        // An error ends the decode wherever it is met; otherwise at least
        // one scan and at most the limit were read.
        if (result.errorCode == 0)
            FUZZ_CHECK(result.scans >= 1 && result.scans <= MaxJpegScans);
        if (result.limited)
            FUZZ_CHECK(result.errorCode == 0);
    }
    return 0;
}
