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

} // namespace decode
