#include "Thumbnails.h"

#include "decode/RegularFile.h"
#include "decode/files/PendingFile.h"
#include "picture/JpegDecode.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QUrl>

#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// A thumbnail of 128 x 96 pixels is a few KiB as PNG; anything larger at
// an entry's name is no thumbnail of this program's and is not read.
constexpr std::uint64_t MaxThumbnailBytes = 1 << 20;

std::string systemPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

QImage CachedThumbnail(const QString &absolutePath, qint64 modified)
{
    // Only a regular file at the entry's name, never through a link and
    // without waiting (a FIFO there holds no thumbnail), read from its
    // descriptor; anything else is replaced by a fresh thumbnail.
    decode::RegularFile file;
    if (!file.Open(systemPath(ThumbnailPath(absolutePath)), decode::RegularFile::Links::Refuse)
        || file.Size() > MaxThumbnailBytes)
        return {};
    QByteArray png(qsizetype(file.Size()), Qt::Uninitialized);
    const long long got = file.ReadAt(png.data(), std::size_t(png.size()), 0);
    if (got < 0)
        return {};
    png.truncate(qsizetype(got));
    // The fields are read from the picture, not the reader: the reader
    // splits the keys at their colons.
    QImage thumb = QImage::fromData(png, "png");
    if (thumb.isNull() || thumb.text(QStringLiteral("Thumb::URI")).toUtf8() != ThumbnailUri(absolutePath)
        || thumb.text(QStringLiteral("Thumb::MTime")) != QString::number(modified))
        return {};
    return thumb;
}

namespace {

// The convention's permissions: the cache folder is the user's alone. Set
// on the folder itself through its descriptor, and only when a folder
// stands at its name: a link there is not followed (where it leads is not
// this program's to change).
void keepPrivate(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700)
        (void)::fchmod(fd, 0700);
    ::close(fd);
}

// The thumbnail written the program's one way to make a file: a file of
// its own in the cache folder, moved over the entry when whole (as the
// convention asks, so no reader sees half a thumbnail), the entry replaced
// as it stands (a link there is replaced, never followed).
void store(const QString &absolutePath, qint64 modified, QImage thumb)
{
    const QString folder = ThumbnailFolder();
    if (!QDir().mkpath(folder))
        return;
    keepPrivate(folder);
    // The fields go with the picture: the writer's own would be split at
    // the keys' colons.
    thumb.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(ThumbnailUri(absolutePath)));
    thumb.setText(QStringLiteral("Thumb::MTime"), QString::number(modified));
    thumb.setText(QStringLiteral("Software"), QStringLiteral("Bravelko"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(thumb))
        return;
    decode::PendingFile file;
    // The convention's permissions: the thumbnail is the user's alone, set
    // on the file's descriptor before it has a name.
    if (!file.Create(systemPath(folder)) || ::fchmod(file.Descriptor(), 0600) != 0
        || !file.Write(std::string_view(png.constData(), std::size_t(png.size()))))
        return;
    file.Replace(systemPath(ThumbnailPath(absolutePath)));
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
