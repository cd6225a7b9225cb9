#include "ConfigFolder.h"

#include <QDir>
#include <QtGlobal>

namespace platform {

QString ConfigFolder()
{
    // A relative XDG_CONFIG_HOME is to be ignored, as the XDG rules say.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/bravelko");
}

} // namespace platform
