#include "PictureIndex.h"

#include "decode/RegularFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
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

// The journal is read this much at a time.
constexpr std::size_t JournalPiece = 64 * 1024;

// What a spreadsheet may put before the header of a journal it saved.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The facts of an entry of the folder, a link followed; false when it is
// gone.
bool entryFacts(DIR *dir, const char *name, struct stat &st)
{
    return ::fstatat(::dirfd(dir), name, &st, 0) == 0;
}

qint64 modifiedMs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

} // namespace

void PictureIndex::forget()
{
    m_lines.clear();
    m_waiting.clear();
    m_waitingOrder.clear();
    m_lineCount = 0;
    m_partial.clear();
    m_passing = false;
    m_firstLine = true;
    m_journalRead = 0;
}

void PictureIndex::wait(const QString &name, Line line)
{
    m_waitingOrder.emplace_back(name, line.sequence);
    m_waiting.emplace(name, std::move(line));
    while (qsizetype(m_waitingOrder.size()) > WaitingLines) {
        // Only the line the entry was made for: a newer one of the same
        // picture has an entry further back.
        const auto &[oldest, sequence] = m_waitingOrder.front();
        const auto it = m_waiting.find(oldest);
        if (it != m_waiting.end() && it->sequence == sequence)
            m_waiting.erase(it);
        m_waitingOrder.pop_front();
    }
}

// One line of the journal, without its line break (a CR before it goes in
// ParseJournalLine).
void PictureIndex::take(std::string_view text, const QSet<QString> &present)
{
    if (m_firstLine) {
        m_firstLine = false;
        if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark)
            text.remove_prefix(ByteOrderMark.size());
    }
    Line line;
    if (!decode::ParseJournalLine(text, line.record))
        return;
    line.sequence = m_lineCount++;
    const QString name = QString::fromStdString(line.record.entry.fileName);
    std::int64_t seconds = 0;
    // A line whose time can't be read leaves its picture without a line,
    // as the picture is not the one an earlier line spoke of.
    const bool timed = decode::ParseJournalTime(line.record.time, seconds);
    line.takenMs = qint64(seconds) * 1000;
    if (present.contains(name)) {
        if (timed)
            m_lines.emplace(name, std::move(line));
        else
            m_lines.remove(name);
    } else if (timed) {
        wait(name, std::move(line));
    } else {
        m_waiting.remove(name);
    }
}

void PictureIndex::readJournal(const QSet<QString> &present)
{
    const QString path = QDir(m_folder).filePath(QString::fromLatin1(decode::Journal::FileName));
    decode::RegularFile file;
    // Only the regular file at the journal's name is the journal; what the
    // lines said stays while there is none.
    if (!file.Open(QFile::encodeName(path).toStdString(), decode::RegularFile::Links::Refuse)) {
        m_journalKnown = false;
        return;
    }
    if (!m_journalKnown || file.Device() != m_journalDevice || file.Inode() != m_journalInode
        || file.Size() < std::uint64_t(m_journalRead)) {
        // Another journal at the name (moved aside, made anew): read it all.
        forget();
        m_journalKnown = true;
        m_journalDevice = file.Device();
        m_journalInode = file.Inode();
    }
    // Up to the size it has now: lines written meanwhile are read next time.
    std::string text = std::move(m_partial);
    std::uint64_t at = std::uint64_t(m_journalRead);
    while (at < file.Size()) {
        const std::size_t had = text.size();
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(JournalPiece, file.Size() - at));
        text.resize(had + piece);
        const long long got = file.ReadAt(text.data() + had, piece, at);
        text.resize(had + std::size_t(std::max(got, 0LL)));
        if (got <= 0)
            break;
        at += std::uint64_t(got);
        std::size_t from = 0;
        for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
            if (m_passing)
                m_passing = false; // the end of a line too long
            else
                take(std::string_view(text).substr(from, nl - from), present);
        }
        text.erase(0, from);
        if (m_passing || text.size() > MaxLineBytes) {
            m_passing = true;
            text.clear();
        }
    }
    m_journalRead = qint64(at);
    // The line not ended yet is kept for the next reading.
    m_partial.assign(text);
}

std::vector<PictureInfo> PictureIndex::Scan()
{
    // The folder first, then the journal: its lines are matched against
    // the pictures listed before them. Nothing in the folder is opened;
    // an entry's kind comes from the listing, or for a link from the file
    // it leads to. Only regular files are pictures.
    const Dir dir(::opendir(QFile::encodeName(m_folder).constData()));
    QSet<QString> present;
    present.reserve(m_files.size() + 16);
    if (dir) {
        while (const dirent *e = ::readdir(dir.get())) {
            const std::string_view name(e->d_name);
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            const bool regular = e->d_type == DT_REG
                                 || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
                                     && entryFacts(dir.get(), e->d_name, st) && S_ISREG(st.st_mode));
            if (regular)
                present.insert(QFile::decodeName(e->d_name));
        }
    }
    // Lines of pictures that went go with them.
    for (auto it = m_lines.begin(); it != m_lines.end();)
        it = present.contains(it.key()) ? std::next(it) : m_lines.erase(it);

    readJournal(present);

    // Lines that waited for pictures now there; the newer line counts.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (!present.contains(it.key())) {
            ++it;
            continue;
        }
        const auto held = m_lines.constFind(it.key());
        if (held == m_lines.constEnd() || held->sequence < it->sequence)
            m_lines.emplace(it.key(), std::move(*it));
        it = m_waiting.erase(it);
    }

    QHash<QString, FileFacts> files;
    files.reserve(present.size());
    for (const QString &name : std::as_const(present)) {
        const bool journaled = m_lines.contains(name);
        if (!journaled && !IsPictureName(name))
            continue;
        const auto known = m_files.constFind(name);
        if (known != m_files.constEnd() && (journaled || known->modifiedMs >= 0)) {
            files.insert(name, *known);
        } else if (journaled) {
            files.insert(name, FileFacts{-1, -1});
        } else {
            struct stat st {};
            if (dir && entryFacts(dir.get(), QFile::encodeName(name).constData(), st))
                files.insert(name, FileFacts{qint64(st.st_size), modifiedMs(st)});
        }
    }
    m_files = std::move(files);

    std::vector<PictureInfo> pictures;
    pictures.reserve(std::size_t(m_files.size()));
    for (auto f = m_files.constBegin(); f != m_files.constEnd(); ++f) {
        PictureInfo p;
        p.fileName = f.key();
        const auto line = m_lines.constFind(f.key());
        if (line != m_lines.constEnd()) {
            const decode::JournalRecord &r = line->record;
            p.journaled = true;
            p.sequence = line->sequence;
            p.journalTime = QString::fromStdString(r.time);
            p.entry = r.entry;
            p.takenMs = line->takenMs;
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
