#pragma once
// Thumbnails of picture files, kept where file managers keep theirs: the
// shared thumbnail cache of the freedesktop.org convention,
// $XDG_CACHE_HOME/thumbnails/normal (~/.cache/… without it), one PNG per
// picture named by the MD5 of the file's URI, holding the URI and the
// file's modification time (Thumb::URI, Thumb::MTime) to tell whether it
// still fits the file. Made by the program's one JPEG decoder at a reduced
// scale. Safe to call from any thread.

#include <QImage>
#include <QString>

// The longest side of a "normal" thumbnail.
constexpr int ThumbnailSide = 128;

// The folder of the normal-size thumbnails.
QString ThumbnailFolder();

// The file URI of a picture (absolute path) as the cache names it:
// "file:///…", percent-encoded.
QByteArray ThumbnailUri(const QString &absolutePath);

// Where the cache keeps the thumbnail of this picture.
QString ThumbnailPath(const QString &absolutePath);

// The cached thumbnail when it belongs to this file at this modification
// time (seconds since 1970); null otherwise. Only a regular file at the
// cache entry's name is read (no link followed, no open that waits).
QImage CachedThumbnail(const QString &absolutePath, qint64 modified);

// The thumbnail of the picture, from the cache or made now and put into
// it (a file of its own in the cache folder, mode 0600, moved over the
// entry when whole, so no reader sees a half file; whatever stood there,
// a link or a FIFO, is replaced, never followed). Null when the file is no
// picture the decoder can show (or no regular file).
QImage Thumbnail(const QString &absolutePath, qint64 modified);
