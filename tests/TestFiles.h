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

// The pictures (*.jpg) of a folder, oldest stamp first, with their
// contents; their names too when asked.
inline QList<QByteArray> PicturesIn(const QString &dir, QStringList *names = nullptr)
{
    QStringList found = QDir(dir).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    auto stamp = [](const QString &n) { return n.section('_', -1).section('.', 0, 0).toULongLong(); };
    std::sort(found.begin(), found.end(), [&](const QString &a, const QString &b) { return stamp(a) < stamp(b); });
    QList<QByteArray> contents;
    for (const QString &n : found)
        contents << FileBytes(dir + '/' + n);
    if (names)
        *names = found;
    return contents;
}
