#include "WorkFolder.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace platform {

QString WorkFolder()
{
#if defined(Q_OS_WIN)
    // A folder that is some process's current one can't be removed there.
    return QDir::currentPath();
#else
    static QString last;
    std::error_code error;
    const std::filesystem::path now = std::filesystem::current_path(error);
    if (!error)
        last = QFile::decodeName(QByteArray::fromStdString(now.string()));
    return last;
#endif
}

} // namespace platform
