#include "CommandLine.h"

#include "PictureFolder.h"

#include "platform/core/SystemReason.h"

#include <QDir>
#include <QFile>

#include <cerrno>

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
    bool optionsEnd = false;
    for (const QString &arg : arguments) {
        if (!optionsEnd && arg == QLatin1String("--")) {
            optionsEnd = true;
        } else if (!optionsEnd && arg == FolderOption) {
            line.rememberedFolder = true;
        } else if (!optionsEnd && arg.startsWith(FolderOption + QLatin1Char('='))) {
            const QString folder = arg.mid(FolderOption.size() + 1);
            if (folder.isEmpty()) {
                line.error = QStringLiteral("%1= ohne Ordner").arg(FolderOption);
                return line;
            }
            line.folder = QDir::current().absoluteFilePath(folder);
            if (const QString why = PictureFolderProblem(line.folder); !why.isEmpty()) {
                line.error = QStringLiteral("Bildordner „%1“ kann nicht verwendet werden: %2")
                                 .arg(QDir::toNativeSeparators(line.folder), why);
                return line;
            }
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
