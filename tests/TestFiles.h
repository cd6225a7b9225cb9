#pragma once
// Reading back what the program wrote, for the suites that check files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

// A file's bytes, read by a reader of its own (what the system holds, not
// what a buffer holds); "<missing>" when it can't be read.
inline QByteArray FileBytes(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The stamp in a picture's name: the number after its last "_".
inline quint64 PictureStamp(const QString &name)
{
    return name.section('_', -1).section('.', 0, 0).toULongLong();
}

// The names of the pictures of a folder (those matching `pattern`), oldest
// stamp first.
inline QStringList PictureNames(const QString &dir, const QString &pattern = QStringLiteral("*.jpg"))
{
    QStringList found = QDir(dir).entryList({pattern}, QDir::Files);
    std::sort(found.begin(), found.end(),
              [](const QString &a, const QString &b) { return PictureStamp(a) < PictureStamp(b); });
    return found;
}

// The pictures (*.jpg) of a folder, oldest stamp first, with their
// contents; their names too when asked.
inline QList<QByteArray> PicturesIn(const QString &dir, QStringList *names = nullptr)
{
    const QStringList found = PictureNames(dir);
    QList<QByteArray> contents;
    for (const QString &n : found)
        contents << FileBytes(dir + '/' + n);
    if (names)
        *names = found;
    return contents;
}

// Line noise of one byte of value 0 around the markers of a hex block: the
// block with the modem's answers before it, and where the byte goes (a
// position in it), by name. Every case holds the same picture.
struct ZeroByteCase {
    const char *name;
    qsizetype at;
};

inline const QByteArray &ZeroByteBlock()
{
    // 28 bytes of answers before the start marker and more than 27 of
    // payload before the end marker: a 0 anywhere within a poll's chunk
    // before either marker.
    static const QByteArray block =
        "OK CONBA\r\nOK CONSI\r\nOK BILD\r\n"
        "CAM_B\r\nFF D8 FF E0 00 10 4A 46 49 46 00 01 FF D9 CAM_E\r\n";
    return block;
}

inline const QByteArray &ZeroBytePicture()
{
    static const QByteArray picture("\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\xFF\xD9", 14);
    return picture;
}

inline QList<ZeroByteCase> ZeroByteCases()
{
    const QByteArray &b = ZeroByteBlock();
    const qsizetype start = b.indexOf("CAM_B");
    const qsizetype end = b.indexOf("CAM_E");
    return {
        {"27 before CAM_B", start - 27}, {"14 before CAM_B", start - 14}, {"right before CAM_B", start},
        {"inside CAM_B", start + 3},     {"after CAM_B", start + 5},      {"after CAM_B CR LF", start + 7},
        {"27 before CAM_E", end - 27},   {"13 before CAM_E", end - 13},   {"right before CAM_E", end},
        {"inside CAM_E", end + 4},       {"after CAM_E", end + 5},
    };
}

inline QByteArray WithZeroAt(qsizetype at)
{
    return QByteArray(ZeroByteBlock()).insert(at, '\0');
}
