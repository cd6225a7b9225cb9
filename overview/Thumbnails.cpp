#include "Thumbnails.h"

#include "picture/JpegDecode.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QUrl>

QString ThumbnailFolder()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/thumbnails/normal");
}

QByteArray ThumbnailUri(const QString &absolutePath)
{
    return QUrl::fromLocalFile(absolutePath).toEncoded();
}

QString ThumbnailPath(const QString &absolutePath)
{
    const QByteArray md5 = QCryptographicHash::hash(ThumbnailUri(absolutePath), QCryptographicHash::Md5).toHex();
    return ThumbnailFolder() + QLatin1Char('/') + QString::fromLatin1(md5) + QStringLiteral(".png");
}

QImage CachedThumbnail(const QString &absolutePath, qint64 modified)
{
    // The fields are read from the picture, not the reader: the reader
    // splits the keys at their colons.
    QImageReader reader(ThumbnailPath(absolutePath), "png");
    QImage thumb = reader.read();
    if (thumb.isNull() || thumb.text(QStringLiteral("Thumb::URI")).toUtf8() != ThumbnailUri(absolutePath)
        || thumb.text(QStringLiteral("Thumb::MTime")) != QString::number(modified))
        return {};
    return thumb;
}

namespace {

void store(const QString &absolutePath, qint64 modified, QImage thumb)
{
    const QString folder = ThumbnailFolder();
    // The convention's permissions: the cache is the user's alone.
    if (!QDir().mkpath(folder))
        return;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(ThumbnailPath(absolutePath));
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The fields go with the picture: the writer's own would be split at
    // the keys' colons.
    thumb.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(ThumbnailUri(absolutePath)));
    thumb.setText(QStringLiteral("Thumb::MTime"), QString::number(modified));
    thumb.setText(QStringLiteral("Software"), QStringLiteral("Bravelko"));
    QImageWriter writer(&file, "png");
    if (!writer.write(thumb)) {
        file.cancelWriting();
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.commit();
}

} // namespace

QImage Thumbnail(const QString &absolutePath, qint64 modified)
{
    QImage cached = CachedThumbnail(absolutePath, modified);
    if (!cached.isNull())
        return cached;
    // Twice the side, so that the scale n/8 chosen is not much smaller than
    // the thumbnail; the rest is done by smooth scaling.
    const JpegDecodeResult decoded = DecodeJpegFile(absolutePath, unsigned(2 * ThumbnailSide),
                                                    unsigned(2 * ThumbnailSide));
    if (decoded.image.isNull())
        return {};
    QImage thumb = decoded.image;
    if (thumb.width() > ThumbnailSide || thumb.height() > ThumbnailSide)
        thumb = thumb.scaled(ThumbnailSide, ThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    store(absolutePath, modified, thumb);
    return thumb;
}
