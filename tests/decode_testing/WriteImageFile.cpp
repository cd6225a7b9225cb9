/*
 * Creates, writes, links and then displays a picture, where a failed create or write throws before
 * the file is given a name.
 */
#include "WriteImageFile.h"

#include "decode/files/FolderView.h"

#include "platform/core/Errors.h"

#include <cerrno>

namespace decode {

void CreatePending(PendingFile &file, const PictureName &name)
{
    if (file.Create(PictureFolderPath(name)))
        return;
    ThrowCreateError(name.FileName(), errno);
}

namespace {

std::string writeImage(const PictureName &name, std::string_view bytes, const DisplayStep &display)
{
    PendingFile file;
    CreatePending(file, name);
    if (!file.Write(bytes))
        throw platform::EWriteError(errno);
    // The stamp may have been raised, so the display step and the caller get this name, not the
    // one in `name`.
    std::string fileName = LinkUnderFreeName(file, name);
    // Runs last: if it throws, the picture is already linked.
    if (display)
        display(fileName, bytes);
    return fileName;
}

} // namespace

std::string WriteImageFile(const PictureName &name, std::string_view bytes, const DisplayStep &display)
{
    return writeImage(name, bytes, display);
}

} // namespace decode
