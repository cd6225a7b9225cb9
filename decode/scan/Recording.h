#pragma once
// Loading a recording from disk, as bytes.

#include "ByteBuffer.h"

#include <string>
#include <string_view>

namespace decode {

// The window's loads below take only a regular file, opened without
// waiting: a FIFO, a device or a folder is refused at once.

// The file's bytes as they are. Throws platform::EFOpenError, with the
// reason on a line of its own ("keine gewöhnliche Datei"), when the file
// can't be opened or is not a regular file, and platform::EFReadError when
// reading it fails.
std::string LoadRecording(const std::string &fileName);

// Text mode: the file's bytes through NormalizeText() (TextMode.h); throws as
// LoadRecording().
std::string LoadTextRecording(const std::string &fileName);

// Binary mode: the file's bytes, read 512 at a time until a read returns
// fewer. A file that can't be opened (or is not a regular file) gives an
// empty recording; a read that fails throws platform::EFReadError (a part
// is no recording).
std::string LoadBinaryRecording(const std::string &fileName);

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
