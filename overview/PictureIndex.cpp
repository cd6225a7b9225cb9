/*
 * Merges two sources, the journal's lines and the folder's listing, into one sorted vector of
 * pictures. Each Scan first reads on in the journal and then lists the folder, because the listing
 * has to know already which names are journaled. The maps keyed by file name live on between
 * calls, so journal lines taken before are not parsed again and known file facts are reused.
 */
#include "PictureIndex.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string_view>

#include <sys/stat.h>

QString PictureInfo::VerdictText() const
{
    return journaled ? QString::fromUtf8(decode::VerdictName(entry.verdict.verdict)) : QStringLiteral("ohne Journal");
}

bool TakenBefore(const PictureInfo &a, const PictureInfo &b)
{
    if (a.takenMs != b.takenMs)
        return a.takenMs < b.takenMs;
    // Pictures without a journal line have sequence -1 and so come before journaled ones of the
    // same millisecond.
    if (a.sequence != b.sequence)
        return a.sequence < b.sequence;
    return a.fileName < b.fileName;
}

PictureIndex::PictureIndex(QString folder) : m_folder(std::move(folder)) {}

bool PictureIndex::IsPictureName(const QString &name)
{
    return name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)
           || name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

namespace {

// An inode stays with its file through appends and renames, so a changed number means another file
// stands at the path; -1 when stat fails.
qint64 fileIdentity(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_ino);
}

} // namespace

void PictureIndex::readJournal()
{
    const QString path = QDir(m_folder).filePath(QString::fromLatin1(decode::Journal::FileName));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The next successful open then starts from byte 0 with empty maps; until then the records
        // already read stay in use.
        m_journalRead = 0;
        m_journalId = -1;
        return;
    }
    const qint64 id = fileIdentity(path);
    if (id != m_journalId || file.size() < m_journalRead) {
        // Another journal at the name (moved aside, made anew): read it all.
        m_records.clear();
        m_sequence.clear();
        m_takenMs.clear();
        m_lines = 0;
        m_journalRead = 0;
        m_journalId = id;
    }
    if (!file.seek(m_journalRead))
        return;
    const QByteArray tail = file.readAll();
    // Only whole lines: a line being written is read at the next call.
    const qsizetype end = tail.lastIndexOf('\n') + 1;
    // Without a newline lastIndexOf gives -1 and nothing is taken; a tail of "ab\ncd" gives end 3
    // and leaves "cd" for later.
    std::string_view rest(tail.constData(), std::size_t(end));
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        decode::JournalRecord record;
        if (!decode::ParseJournalLine(line, record))
            continue;
        const QString name = QString::fromStdString(record.entry.fileName);
        // When a name has several lines, the last one wins: place, time and record are all
        // replaced.
        m_sequence.insert(name, m_lines++);
        std::int64_t seconds = 0;
        // Scan takes a name's presence in m_takenMs as "journaled", so an unreadable time must
        // also remove the time of an earlier line.
        if (decode::ParseJournalTime(record.time, seconds))
            m_takenMs.insert(name, qint64(seconds) * 1000);
        else
            m_takenMs.remove(name);
        m_records[name] = std::move(record);
    }
    m_journalRead += end;
}

std::vector<PictureInfo> PictureIndex::Scan()
{
    readJournal();

    QHash<QString, FileFacts> present;
    present.reserve(m_files.size() + 16);
    QDirIterator it(m_folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        const bool journaled = m_takenMs.contains(name);
        if (!journaled && !IsPictureName(name))
            continue;
        const auto known = m_files.constFind(name);
        // Facts of -1 were stored while a journal line stood for the file; if that line is gone,
        // the file is looked at now.
        if (known != m_files.constEnd() && (journaled || known->modifiedMs >= 0)) {
            present.insert(name, *known);
        } else if (journaled) {
            present.insert(name, FileFacts{-1, -1});
        } else {
            const QFileInfo info = it.fileInfo();
            present.insert(name, FileFacts{info.size(), info.lastModified().toMSecsSinceEpoch()});
        }
    }
    // Replacing the whole map drops the files that have left the folder.
    m_files = std::move(present);

    std::vector<PictureInfo> pictures;
    pictures.reserve(std::size_t(m_files.size()));
    for (auto f = m_files.constBegin(); f != m_files.constEnd(); ++f) {
        PictureInfo p;
        p.fileName = f.key();
        const auto taken = m_takenMs.constFind(f.key());
        if (taken != m_takenMs.constEnd()) {
            // The dereference relies on readJournal, which gives every name in m_takenMs a record
            // and clears both maps together.
            const decode::JournalRecord &r = *m_records.constFind(f.key());
            p.journaled = true;
            p.sequence = m_sequence.value(f.key());
            p.journalTime = QString::fromStdString(r.time);
            p.entry = r.entry;
            p.takenMs = *taken;
            p.size = qint64(r.entry.size);
        } else {
            p.takenMs = f->modifiedMs;
            p.size = f->size;
            p.modified = f->modifiedMs / 1000;
        }
        pictures.push_back(std::move(p));
    }
    std::sort(pictures.begin(), pictures.end(), TakenBefore);
    return pictures;
}
