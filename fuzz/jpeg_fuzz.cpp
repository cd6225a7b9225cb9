// The picture area's JPEG decoding: DecodeJpeg() never crashes, never
// throws, and keeps the promises of its result. (libjpeg itself is not
// instrumented: the coverage that guides the fuzzer is that of the wrapper.)
#include "FuzzSupport.h"

#include "app/JpegDecode.h"

int FuzzOne(const std::uint8_t *data, std::size_t size)
{
    const JpegDecodeResult result = DecodeJpeg(data, size);
    if (!result.isJpeg) {
        // No JPEG: no picture and no decoder error.
        FUZZ_CHECK(result.image.isNull());
        FUZZ_CHECK(result.errorCode == 0);
    } else if (result.image.isNull()) {
        // A JPEG without a picture was refused or failed: an error says why.
        FUZZ_CHECK(result.errorCode != 0);
    } else {
        FUZZ_CHECK(result.image.width() > 0 && result.image.height() > 0);
        FUZZ_CHECK(result.image.width() <= MaxDecodedSide && result.image.height() <= MaxDecodedSide);
        FUZZ_CHECK(result.image.format() == QImage::Format_RGB32);
    }
    return 0;
}
