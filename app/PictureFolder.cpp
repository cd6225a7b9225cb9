/*
 * Checks, switches and remembers the process's current folder, which serves as the picture folder.
 * UsePictureFolder() tests a folder and then changes into it, throwing with a readable reason if
 * either fails; remembering it in the settings file is a separate step that the caller takes. At a
 * start, UseRememberedPictureFolder() reads that setting or falls back to a default and goes
 * through the same check.
 */
#include "PictureFolder.h"

#include "platform/ConfigFolder.h"
#include "platform/WorkFolder.h"
#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const QString FolderKey = QStringLiteral("Bildordner");

} // namespace

QString PictureFolderProblem(const QString &folder)
{
    const QFileInfo info(folder);
    // Asked before isDir(), which is false for a missing path too and would give the wrong reason.
    if (folder.isEmpty() || !info.exists())
        return QString::fromUtf8(platform::SystemReason(ENOENT));
    if (!info.isDir())
        return QStringLiteral("ist kein Ordner");
    // Writing needs search and write permission on the folder, and a file
    // system that takes writes.
    const QByteArray path = QFile::encodeName(folder);
#if defined(Q_OS_WIN)
    const bool writable = ::_access(path.constData(), 2) == 0; // 2: write
#else
    const bool writable = ::access(path.constData(), W_OK | X_OK) == 0;
#endif
    // errno still belongs to the access check above; a call put in between could change it.
    if (!writable)
        return QString::fromUtf8(platform::SystemReason(errno));
    return {};
}

namespace {

[[noreturn]] void refuse(const QString &folder, const QString &reason)
{
    throw platform::EMessage(
        QStringLiteral("Bildordner „%1“ kann nicht verwendet werden: %2; Bilder und Mitschnitte "
                       "landen weiter in %3")
            .arg(QDir::toNativeSeparators(folder), reason, QDir::toNativeSeparators(CurrentPictureFolder()))
            .toStdString());
}

} // namespace

QString SettingsFileName()
{
    return platform::ConfigFolder() + QStringLiteral("/bravelko.conf");
}

QString RememberedPictureFolder()
{
    const QSettings settings(SettingsFileName(), QSettings::IniFormat);
    return settings.value(FolderKey).toString();
}

void RememberPictureFolder(const QString &folder)
{
    QDir().mkpath(platform::ConfigFolder());
    QSettings settings(SettingsFileName(), QSettings::IniFormat);
    settings.setValue(FolderKey, folder);
    // Writes now instead of at some later time, so that status() can tell whether the file took
    // the value. A failed mkpath() above shows up here as well.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw platform::EMessage(QStringLiteral("Der Bildordner gilt jetzt, kann aber nicht für den nächsten Start "
                                                "gespeichert werden: %1 ist nicht beschreibbar")
                                     .arg(QDir::toNativeSeparators(SettingsFileName()))
                                     .toStdString());
}

QString CurrentPictureFolder()
{
    return platform::WorkFolder();
}

void UsePictureFolder(const QString &folder)
{
    // Made absolute before the change, since a relative path would mean another folder once the
    // current one has moved.
    const QString absolute = QDir(folder).absolutePath();
    if (const QString reason = PictureFolderProblem(absolute); !reason.isEmpty())
        refuse(absolute, reason);
    if (!QDir::setCurrent(absolute))
        refuse(absolute, QString::fromUtf8(platform::SystemReason(errno)));
    // The result isn't needed: asking now lets the new path be the one last known, should the
    // folder be removed later.
    CurrentPictureFolder();
}

QString DefaultPictureFolder()
{
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath();
    return pictures + QStringLiteral("/Bravelko");
}

void UseRememberedPictureFolder()
{
    QString folder = RememberedPictureFolder();
    // Only the default folder is created. A remembered folder that has vanished is refused by
    // UsePictureFolder(), not made again.
    if (folder.isEmpty()) {
        folder = DefaultPictureFolder();
        errno = 0;
        // mkpath() returns just true or false and may leave errno at 0; EACCES then stands in, so
        // that the message still has a reason.
        if (!QDir().mkpath(folder))
            refuse(folder, QString::fromUtf8(platform::SystemReason(errno ? errno : EACCES)));
    }
    UsePictureFolder(folder);
}
