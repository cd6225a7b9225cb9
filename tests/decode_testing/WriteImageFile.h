#pragma once
// A whole picture's bytes written at once as a picture file, for the tests:
// the steps the block writer takes for a block (a nameless file, its bytes,
// a free name), without a journal or a verdict.

#include "decode/files/PendingFile.h"
#include "decode/files/PictureFiles.h"

#include <string>
#include <string_view>

namespace decode {

// Writes the bytes as a picture file, then calls the display step (when
// given). The file appears whole under its name or not at all (see
// PendingFile.h): a write that falls short leaves nothing behind. A name already
// taken is never replaced: the stamp is raised to the next free one (as
// the folder view knows the folder, FolderView.h), and the file is created
// exclusively; it never gives up while a name is free. Returns the file name written. Throws
// platform::EFCreateError when the file can't be created (its Error(), and
// errno, the system's reason; when every stamp of the save name is taken, the message
// says so) and platform::EWriteError when the write falls short.
std::string WriteImageFile(const PictureName &name, std::string_view bytes, const DisplayStep &display);

// The steps of WriteImageFile() for a file written piece by piece:
// CreatePending makes the nameless file in the name's folder (throws
// platform::EFCreateError naming `name`, its Error() and errno the reason); the folder
// view's LinkUnderFreeName() (FolderView.h) then gives it its name.
void CreatePending(PendingFile &file, const PictureName &name);

} // namespace decode
