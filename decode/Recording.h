#pragma once
// Loading a recording from disk, as bytes.

#include <string>
#include <string_view>

namespace decode {

// Text mode: every CR, LF and CR LF becomes CR LF (LF CR counts as two
// breaks), and the text ends before the first byte of value 0.
std::string NormalizeText(std::string_view bytes);

// Text mode: the file's bytes through NormalizeText(). Throws
// platform::EFOpenError when the file can't be opened.
std::string LoadTextRecording(const std::string &fileName);

// Binary mode: the file's bytes, read 512 at a time until a read returns
// fewer. A file that can't be opened gives an empty recording.
std::string LoadBinaryRecording(const std::string &fileName);

// A recording in either mode, for the batch converter: throws
// platform::EFOpenError when the file can't be opened, also in binary mode.
// It is held for one scan without copying the file where the system allows
// it: a regular file is mapped into memory and only copied when text mode
// has line breaks to change. The file must not be shortened while the
// object lives.
class RecordingFile {
public:
    RecordingFile(const std::string &fileName, bool binary); // throws platform::EFOpenError
    ~RecordingFile();
    RecordingFile(const RecordingFile &) = delete;
    RecordingFile &operator=(const RecordingFile &) = delete;

    std::string_view Bytes() const { return m_bytes; }

private:
    std::string m_copy;
    void *m_map = nullptr;
    std::size_t m_mapSize = 0;
    std::string_view m_bytes;
};

} // namespace decode
