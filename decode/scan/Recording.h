#pragma once
// Loading a recording from disk, as bytes.

#include <string>

namespace decode {

// The window's loads below take only a regular file, opened without
// waiting: a FIFO, a device or a folder is refused at once.

// The file's bytes as they are. Throws platform::EFOpenError, with the
// reason on a line of its own ("keine gewöhnliche Datei"), when the file
// can't be opened or is not a regular file, and platform::EFReadError when
// reading it fails.
std::string LoadRecording(const std::string &fileName);

// Binary mode: the file's bytes, read 512 at a time until a read returns
// fewer. A file that can't be opened (or is not a regular file) gives an
// empty recording; a read that fails throws platform::EFReadError (a part
// is no recording).
std::string LoadBinaryRecording(const std::string &fileName);

} // namespace decode
