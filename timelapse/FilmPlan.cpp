/*
 * Gathers the pictures of a film in time order, and turns picture lists, progress and results into
 * bytes and back. FilmPictures takes the folders and files named by the caller, looks them up in
 * their folders' PictureIndex and gives back sorted paths. FilmListBytes and ParseFilmList are a
 * pair, and so are the two line writers and ParseFilmLine: a change to one side's format needs the
 * same change on the other. The functions share no state.
 */
#include "FilmPlan.h"

#include "decode/files/PendingFile.h"
#include "platform/core/SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace {

QString systemReason(int error)
{
    return QString::fromStdString(platform::SystemReason(error));
}

} // namespace

bool ForFilm(const PictureInfo &picture)
{
    // Only a picture that has a journal line and is not whole is refused.
    return picture.Whole() || !picture.journaled;
}

// A single bad argument fails the whole call with an empty list. Folders without a fitting picture
// also give an empty list but leave `*error` untouched, so the caller tells the two apart by the
// error text.
QStringList FilmPictures(const QStringList &arguments, QString *error)
{
    // Each folder is scanned once per call, however many of its files are named. The reference
    // folderOf returns is used up before the next folder is inserted, since an insertion may move
    // the hash's values.
    QHash<QString, std::vector<PictureInfo>> folders;
    auto folderOf = [&](const QString &folder) -> const std::vector<PictureInfo> & {
        auto it = folders.find(folder);
        if (it == folders.end())
            it = folders.insert(folder, PictureIndex(folder).Scan());
        return *it;
    };
    struct Chosen {
        PictureInfo info;
        QString path;
    };
    std::vector<Chosen> chosen;
    // Duplicates are told by the text of the full path, and the first one met stays.
    QSet<QString> taken;
    auto take = [&](const PictureInfo &p, const QString &folder) {
        const QString path = folder + QLatin1Char('/') + p.fileName;
        if (!taken.contains(path)) {
            taken.insert(path);
            chosen.push_back(Chosen{p, path});
        }
    };
    for (const QString &argument : arguments) {
        const QFileInfo info(argument);
        struct stat st {};
        // stat follows symbolic links, so a link to a folder is taken as that folder.
        if (::stat(QFile::encodeName(argument).constData(), &st) != 0) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(FilmShownName(argument), systemReason(errno));
            return {};
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            if (error)
                *error = QStringLiteral("%1: keine gewöhnliche Datei").arg(FilmShownName(argument));
            return {};
        }
        if (S_ISDIR(st.st_mode)) {
            const QString folder = info.absoluteFilePath();
            for (const PictureInfo &p : folderOf(folder))
                if (ForFilm(p))
                    take(p, folder);
        } else {
            // A file named by itself is not put through ForFilm, so one the journal calls
            // incomplete still enters the list.
            const QString folder = info.absolutePath();
            const std::vector<PictureInfo> &all = folderOf(folder);
            const auto p = std::find_if(all.begin(), all.end(),
                                        [&](const PictureInfo &q) { return q.fileName == info.fileName(); });
            if (p != all.end()) {
                take(*p, folder);
            } else {
                // The index does not know this file, so its modification time stands in for the
                // time taken and gives it a place in the order.
                PictureInfo lone;
                lone.fileName = info.fileName();
                lone.takenMs = info.lastModified().toMSecsSinceEpoch();
                take(lone, folder);
            }
        }
    }
    // Stable, so pictures that TakenBefore puts neither way keep the order in which they were
    // given.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Chosen &a, const Chosen &b) { return TakenBefore(a.info, b.info); });
    QStringList paths;
    for (const Chosen &c : chosen)
        paths << c.path;
    return paths;
}

QSize ParseFilmSize(const QString &text)
{
    // At most five digits a side keep toInt from overflowing. " 640x480 " gives 640 by 480, while
    // "1x480" fits the form but fails the minimum of 2 below.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})[x×X](\\d{1,5})$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QSize size(m.captured(1).toInt(), m.captured(2).toInt());
    return size.width() >= 2 && size.height() >= 2 ? size : QSize();
}

QString FilmFailure(const QString &fileName, const QString &why)
{
    return QStringLiteral("Film %1 nicht geschrieben: %2").arg(FilmShownName(fileName), why);
}

void RemoveFilmLeftovers(const QString &folder)
{
    const std::string where = QFile::encodeName(folder).toStdString();
    // Names of any kind (QDir::System): which to remove is RemoveLeftover's
    // to tell.
    const QDir dir(folder, QStringLiteral(".bravelko-*.tmp"), QDir::NoSort, QDir::Files | QDir::Hidden | QDir::System);
    // entryList has read all names before the first removal, so removing files cannot disturb the
    // listing.
    for (const QString &name : dir.entryList())
        decode::RemoveLeftover(where, QFile::encodeName(name).toStdString());
}

// For messages only: "a\nb" becomes "a?b", and the real name cannot be won back from that.
QString FilmShownName(const QString &path)
{
    QString shown = QDir::toNativeSeparators(path);
    for (QChar &c : shown)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return shown;
}

QByteArray FilmListBytes(const QStringList &pictures)
{
    QByteArray bytes;
    for (const QString &p : pictures) {
        bytes += QFile::encodeName(p);
        bytes += '\0';
    }
    return bytes;
}

QStringList ParseFilmList(const QByteArray &bytes)
{
    QStringList pictures;
    // The NUL after the last path makes split give one empty piece more: "a\0b\0" yields "a", "b"
    // and "", and the last is dropped.
    for (const QByteArray &entry : bytes.split('\0'))
        if (!entry.isEmpty())
            pictures << QFile::decodeName(entry);
    return pictures;
}

QByteArray FilmProgressLine(int done, int total)
{
    return QByteArray::number(done) + '/' + QByteArray::number(total) + '\n';
}

QByteArray FilmDoneLine(const FilmResult &result)
{
    // An unset size is written as "-1x-1", which ParseFilmLine does not accept as a done line.
    return "fertig " + QByteArray::number(result.frames) + ' ' + QByteArray::number(result.skipped) + ' '
           + QByteArray::number(result.size.width()) + 'x' + QByteArray::number(result.size.height()) + '\n';
}

// The caller must look at `kind` first: "12/x" leaves `done` at 12, yet the kind is None.
FilmReport ParseFilmLine(QByteArrayView line)
{
    FilmReport report;
    bool ok = false;
    if (line.startsWith("fertig ")) {
        // Seven is the length of "fertig " with its space. "fertig 118 2 1920x1080" leaves three
        // fields: 118 frames, 2 skipped and the size.
        const QList<QByteArray> fields = line.sliced(7).toByteArray().split(' ');
        if (fields.size() != 3)
            return report;
        bool framesOk = false;
        bool skippedOk = false;
        FilmResult r;
        r.outcome = FilmResult::Written;
        r.frames = fields[0].toInt(&framesOk);
        r.skipped = fields[1].toInt(&skippedOk);
        r.size = ParseFilmSize(QString::fromLatin1(fields[2]));
        if (framesOk && skippedOk && r.size.isValid()) {
            report.kind = FilmReport::Done;
            report.result = r;
        }
        return report;
    }
    const qsizetype slash = line.indexOf('/');
    if (slash < 0)
        return report;
    report.done = line.first(slash).toInt(&ok);
    if (!ok)
        return report;
    report.total = line.sliced(slash + 1).toInt(&ok);
    report.kind = ok ? FilmReport::Progress : FilmReport::None;
    return report;
}
