// Loading recordings: NormalizeText() against the plain version, and the
// input written to a file and loaded by LoadTextRecording(),
// LoadBinaryRecording() and RecordingFile in both modes.
#include "FuzzSupport.h"

#include "decode/scan/Recording.h"
#include "decode/scan/TextMode.h"
#include "platform/core/Errors.h"
#include "tests/ReferenceScan.h"
#include "tests/decode_testing/RecordingFile.h"

#include <cstring>
#include <fstream>

namespace {

// What text mode promises: no byte of value 0, and every line break CR LF.
void checkTextShape(std::string_view text)
{
    FUZZ_CHECK(std::memchr(text.data(), 0, text.size()) == nullptr);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
        if (text[i] == '\n')
            FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
    }
}

} // namespace

int FuzzOne(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input = fuzz::AsText(data, size);
    const std::string expected = referenceNormalize(input);

    const std::string normalized = decode::NormalizeText(input);
    FUZZ_CHECK(normalized == expected);
    checkTextShape(normalized);
    // Normalizing twice changes nothing.
    FUZZ_CHECK(decode::NormalizeText(normalized) == normalized);

    const std::string file = (fuzz::ScratchFolder::Path() / "recording.txt").string();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(input.data(), std::streamsize(input.size()));
        out.close();
        FUZZ_CHECK(out.good());
    }
    try {
        FUZZ_CHECK(decode::LoadTextRecording(file) == expected);
        // Binary mode keeps every byte, the zeros and the lone CRs and LFs.
        FUZZ_CHECK(decode::LoadBinaryRecording(file) == input);
        {
            const decode::RecordingFile text(file, false);
            FUZZ_CHECK(text.Bytes() == expected);
        }
        {
            const decode::RecordingFile binary(file, true);
            FUZZ_CHECK(binary.Bytes() == input);
        }
    } catch (const platform::EPlatformError &e) {
        fuzz::Fail(e.what(), __FILE__, __LINE__);
    }
    return 0;
}
