#pragma once
// Recordings held whole in memory, for the tests and the fuzzer: what the
// programs' loads and streams are checked against.

#include "decode/scan/ByteBuffer.h"

#include <string>
#include <string_view>

namespace decode {

// Text mode: the file's bytes through NormalizeText() (TextMode.h); throws as
// LoadRecording() (Recording.h).
std::string LoadTextRecording(const std::string &fileName);

// A recording in either mode, held whole in memory: throws
// platform::EFOpenError when the file can't be opened, also in binary mode,
// and platform::EFReadError when reading it fails. The file is read into
// memory once, so another program that shortens or rewrites it meanwhile
// changes nothing of what is held.
class RecordingFile {
public:
    RecordingFile(const std::string &fileName, bool binary);
    RecordingFile(const RecordingFile &) = delete;
    RecordingFile &operator=(const RecordingFile &) = delete;

    std::string_view Bytes() const { return m_bytes; }

private:
    detail::ByteBuffer m_buffer; // the file's bytes as read
    std::string m_copy;          // text mode: with its line breaks changed
    std::string_view m_bytes;
};

} // namespace decode
