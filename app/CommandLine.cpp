#include "CommandLine.h"

#include "PictureFolder.h"

#include "platform/core/SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <utility>

#include <sys/stat.h>

namespace {

const QString FolderOption = QStringLiteral("--bildordner");

// Why the recording can't be converted as it stands; empty when it can be
// tried.
QString recordingProblem(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("Aufnahme „%1“: %2")
            .arg(QDir::toNativeSeparators(path), QString::fromUtf8(platform::SystemReason(errno)));
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("„%1“ ist ein Ordner, keine Aufnahme (als Bildordner: %2=%1)")
            .arg(QDir::toNativeSeparators(path), FolderOption);
    return {};
}

} // namespace

CommandLine ParseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    // The folder for this run: usable, or the reason in `line.error`.
    auto useFolder = [&line](const QString &folder) {
        line.folder = QDir::current().absoluteFilePath(folder);
        line.rememberedFolder = false;
        if (const QString why = PictureFolderProblem(line.folder); !why.isEmpty())
            line.error = QStringLiteral("Bildordner „%1“ kann nicht verwendet werden: %2")
                             .arg(QDir::toNativeSeparators(line.folder), why);
        return line.error.isEmpty();
    };
    bool optionsEnd = false;
    bool afterFolderOption = false;
    for (const QString &arg : arguments) {
        // "--bildordner ORDNER": a folder right after the option is the
        // folder for this run; a file there is a recording (the desktop
        // entry's "--bildordner %F"), as no recording is a folder.
        const bool follows = std::exchange(afterFolderOption, false);
        if (!optionsEnd && arg == QLatin1String("--")) {
            optionsEnd = true;
        } else if (!optionsEnd && arg == FolderOption) {
            line.rememberedFolder = line.folder.isEmpty();
            afterFolderOption = true;
        } else if (!optionsEnd && arg.startsWith(FolderOption + QLatin1Char('='))) {
            const QString folder = arg.mid(FolderOption.size() + 1);
            if (folder.isEmpty()) {
                line.error = QStringLiteral("%1= ohne Ordner").arg(FolderOption);
                return line;
            }
            if (!useFolder(folder))
                return line;
        } else if (follows && line.folder.isEmpty() && QFileInfo(QDir::current().absoluteFilePath(arg)).isDir()) {
            if (!useFolder(arg))
                return line;
        } else if (!optionsEnd && arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            line.error = QStringLiteral("unbekannte Option „%1“").arg(arg);
            return line;
        } else {
            const QString path = QDir::current().absoluteFilePath(arg);
            if (const QString why = recordingProblem(path); !why.isEmpty()) {
                line.error = why;
                return line;
            }
            line.recordings << path;
        }
    }
    return line;
}
