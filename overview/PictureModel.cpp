#include "PictureModel.h"

#include "Thumbnails.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QPainter>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <functional>

namespace {

// Thumbnails kept in memory: about 700 of 128 x 96 pixels.
constexpr int MemoryThumbnailKiB = 48 * 1024;
// Rows asked for at most waiting for a thumbnail; the oldest asks are
// dropped (the view has scrolled past them).
constexpr std::size_t MaxWanted = 256;

QLocale german()
{
    return QLocale(QLocale::German, QLocale::Germany);
}

// The plate is 4:3: a side of 128 would give 128 x 96.
QPixmap plate(const QColor &fill, bool cross)
{
    QPixmap pixmap(ThumbnailSide, ThumbnailSide * 3 / 4);
    pixmap.fill(fill);
    if (cross) {
        QPainter painter(&pixmap);
        painter.setPen(QPen(QColor(200, 60, 60), 3));
        painter.drawLine(0, 0, pixmap.width(), pixmap.height());
        painter.drawLine(0, pixmap.height(), pixmap.width(), 0);
    }
    return pixmap;
}

// Workers of one generation at most.
int maxWorkers()
{
    return std::max(1, std::min(4, QThread::idealThreadCount() - 1));
}

// The threads the thumbnail workers run on: the application's, so that no
// model waits for them when it goes (the application does, at its end).
// As many as one generation's workers, and one more for each worker of a
// generation that is over and still busy (a slow disk), so that those
// take no thread from the folder shown; few threads, because each keeps
// the memory its decodes freed for its next ones.
class ThumbnailThreads {
public:
    static ThumbnailThreads &Instance()
    {
        static ThumbnailThreads threads;
        return threads;
    }
    void Start(std::function<void()> job) { m_pool->start(std::move(job)); }
    // Workers of a generation that is over, not ended yet.
    void Outlived(int workers) { changeLeft(workers); }
    // One of them has ended.
    void Ended() { changeLeft(-1); }

private:
    ThumbnailThreads() : m_pool(new QThreadPool(QCoreApplication::instance())) { changeLeft(0); }
    void changeLeft(int change)
    {
        QMutexLocker locker(&m_lock);
        m_left += change;
        m_pool->setMaxThreadCount(maxWorkers() + m_left);
    }

    QThreadPool *m_pool;
    QMutex m_lock;
    int m_left = 0;
};

} // namespace

// What the model and its thumbnail workers share; guarded by `lock`.
struct ThumbnailJobs {
    QMutex lock;
    std::deque<QString> wanted;    // file names, the latest asked for first
    QString folder;                // theirs
    quint64 generation = 0;        // a worker of another one stops
    int workers = 0;               // of this generation
    PictureModel *model = nullptr; // told of each thumbnail; null once it is gone
};

PictureModel::PictureModel(const QString &folder, QObject *parent)
    : QAbstractListModel(parent),
      m_index(QString()),
      m_thumbs(MemoryThumbnailKiB),
      m_jobs(std::make_shared<ThumbnailJobs>()),
      m_placeholder(plate(QColor(225, 225, 225), false)),
      m_broken(plate(QColor(160, 160, 160), true))
{
    m_jobs->model = this;
    m_settle.setSingleShot(true);
    m_settle.setInterval(100);
    connect(&m_settle, &QTimer::timeout, this, &PictureModel::Refresh);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_settle.start(); });
    SetFolder(folder);
}

PictureModel::~PictureModel()
{
    cancelThumbnails(QString());
    QMutexLocker locker(&m_jobs->lock);
    m_jobs->model = nullptr;
}

void PictureModel::cancelThumbnails(const QString &folder)
{
    QMutexLocker locker(&m_jobs->lock);
    m_jobs->wanted.clear();
    ThumbnailThreads::Instance().Outlived(m_jobs->workers);
    m_jobs->workers = 0;
    m_jobs->folder = folder;
    m_generation = ++m_jobs->generation;
}

void PictureModel::SetFolder(const QString &folder)
{
    const QString absolute = QDir(folder).absolutePath();
    beginResetModel();
    cancelThumbnails(absolute);
    m_asked.clear();
    m_thumbs.clear();
    m_failed.clear();
    m_settle.stop();
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
    m_index = PictureIndex(absolute);
    watch();
    m_all = m_index.Scan();
    m_rows = shown(m_all);
    m_rowOf.clear();
    endResetModel();
}

void PictureModel::watch()
{
    if (!m_watcher.directories().contains(Folder()))
        m_watcher.addPath(Folder());
    const QString journal = QDir(Folder()).filePath(QString::fromLatin1(decode::Journal::FileName));
    // The watcher lets go of a file that was removed or renamed and can't take one that doesn't
    // exist yet, so this is checked at every Refresh.
    if (!m_watcher.files().contains(journal) && QFile::exists(journal))
        m_watcher.addPath(journal);
}

bool PictureModel::passes(const PictureInfo &p) const
{
    switch (m_filter) {
    case Filter::All: return true;
    case Filter::Whole: return p.Whole();
    case Filter::Others: return !p.Whole();
    }
    return true;
}

std::vector<const PictureInfo *> PictureModel::shown(const std::vector<PictureInfo> &all) const
{
    std::vector<const PictureInfo *> rows;
    rows.reserve(all.size());
    // Runs backwards because Scan gives the oldest first. The pointers lead into `all`, whose
    // elements must outlive the rows.
    for (std::size_t i = all.size(); i-- > 0;) {
        if (passes(all[i]))
            rows.push_back(&all[i]);
    }
    return rows;
}

void PictureModel::SetFilter(Filter filter)
{
    if (filter == m_filter)
        return;
    beginResetModel();
    m_filter = filter;
    m_rows = shown(m_all);
    m_rowOf.clear();
    endResetModel();
}

void PictureModel::Refresh()
{
    // Watching starts before the scan, so a file arriving while the scan runs still brings another
    // Refresh.
    watch();
    apply(m_index.Scan());
}

namespace {

// Compares the same fields as TakenBefore, so of two pictures not at the same place one is
// strictly before the other. The three cases in apply rest on that.
bool samePlace(const PictureInfo &a, const PictureInfo &b)
{
    return a.fileName == b.fileName && a.takenMs == b.takenMs && a.sequence == b.sequence;
}

bool sameFacts(const PictureInfo &a, const PictureInfo &b)
{
    return a.size == b.size && a.modified == b.modified && a.journaled == b.journaled
           && a.entry.verdict.verdict == b.entry.verdict.verdict && a.entry.source == b.entry.source;
}

} // namespace

// Moves the rows to the new state in steps a view can follow (a selection
// stays where it was): rows that are gone are removed, new ones inserted
// at their places, rows that stay keep theirs.
void PictureModel::apply(std::vector<PictureInfo> all)
{
    const std::vector<const PictureInfo *> next = shown(all);
    // i walks the old rows and j the new ones, both newest first. With old times 5, 3, 1 and new
    // times 6, 5, 1: 6 is inserted at row 0, 5 matches, 3 is removed from row 2, and 1 then
    // matches at row 2.
    std::size_t i = 0, j = 0;
    while (j < next.size() || i < m_rows.size()) {
        if (i == m_rows.size() || (j < next.size() && TakenBefore(*m_rows[i], *next[j]))) {
            // next[j] is newer than the row at i, or all rows are passed:
            // insert the run of new rows that come before it.
            std::size_t k = j + 1;
            while (k < next.size() && (i == m_rows.size() || TakenBefore(*m_rows[i], *next[k]))
                   && (i == m_rows.size() || !samePlace(*m_rows[i], *next[k])))
                ++k;
            // Qt takes the last row inclusively: two new rows at 3 are rows 3 to 4.
            beginInsertRows({}, int(i), int(i + (k - j) - 1));
            m_rows.insert(m_rows.begin() + std::ptrdiff_t(i), next.begin() + std::ptrdiff_t(j),
                          next.begin() + std::ptrdiff_t(k));
            // The positions have shifted; cleared before endInsertRows, since its listeners may
            // call RowOf at once.
            m_rowOf.clear();
            endInsertRows();
            i += k - j;
            j = k;
        } else if (j < next.size() && samePlace(*m_rows[i], *next[j])) {
            const bool changed = !sameFacts(*m_rows[i], *next[j]);
            // Taken over even when nothing changed: the old pointer leads into the m_all that is
            // replaced at the end. The name is the same, so m_rowOf stays right.
            m_rows[i] = next[j];
            if (changed) {
                // Thumbnail and failure mark go before the signal, so a view that redraws gets to
                // want and the image is made anew.
                m_thumbs.remove(next[j]->fileName);
                m_failed.remove(next[j]->fileName);
                emit dataChanged(index(int(i)), index(int(i)));
            }
            ++i;
            ++j;
        } else {
            // The row at i is not there any more (or moved): remove it and
            // the rows after it that are gone as well.
            std::size_t k = i + 1;
            while (k < m_rows.size() && (j == next.size() || TakenBefore(*next[j], *m_rows[k])))
                ++k;
            beginRemoveRows({}, int(i), int(k - 1));
            m_rows.erase(m_rows.begin() + std::ptrdiff_t(i), m_rows.begin() + std::ptrdiff_t(k));
            m_rowOf.clear();
            endRemoveRows();
        }
    }
    // Must come last, as the loop still reads rows that point into the old m_all. Moving a vector
    // hands over its buffer, so the new pointers stay valid.
    m_all = std::move(all);
}

std::vector<PictureInfo> PictureModel::InTimeOrder() const
{
    std::vector<PictureInfo> pictures;
    pictures.reserve(m_rows.size());
    for (std::size_t i = m_rows.size(); i-- > 0;)
        pictures.push_back(*m_rows[i]);
    return pictures;
}

int PictureModel::RowOf(const QString &fileName) const
{
    // The map is built at the first question after the rows have changed, which spares a search
    // through the rows for each delivered thumbnail. A name that is unknown or filtered out gives
    // -1.
    if (m_rowOf.isEmpty() && !m_rows.empty()) {
        m_rowOf.reserve(qsizetype(m_rows.size()));
        for (std::size_t r = 0; r < m_rows.size(); ++r)
            m_rowOf.insert(m_rows[r]->fileName, int(r));
    }
    return m_rowOf.value(fileName, -1);
}

QString PictureModel::PathOf(const PictureInfo &picture) const
{
    return Folder() + QLatin1Char('/') + picture.fileName;
}

int PictureModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString PictureModel::ItemText(const PictureInfo &p)
{
    const QLocale de = german();
    return de.toString(p.Time(), QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QLatin1Char('\n') + p.VerdictText()
           + QStringLiteral(" · ") + de.formattedDataSize(p.size, 1, QLocale::DataSizeTraditionalFormat);
}

QString PictureModel::Details(const PictureInfo &p)
{
    const QLocale de = german();
    QStringList lines;
    lines << p.fileName;
    if (!p.journaled) {
        lines << QStringLiteral("Keine Zeile in %1; Zeit der Datei: %2")
                     .arg(QString::fromLatin1(decode::Journal::FileName),
                          de.toString(p.Time(), QStringLiteral("dd.MM.yyyy HH:mm:ss")));
        lines << QStringLiteral("Größe: %1 Bytes").arg(de.toString(p.size));
        return lines.join(QLatin1Char('\n'));
    }
    const decode::BlockVerdict &v = p.entry.verdict;
    lines << QStringLiteral("Zeit: %1 (%2)")
                 .arg(de.toString(p.Time(), QStringLiteral("dd.MM.yyyy HH:mm:ss")), p.journalTime);
    QString verdict = QStringLiteral("Befund: ") + p.VerdictText();
    if (v.width && v.height)
        verdict += QStringLiteral(", %1×%2").arg(v.width).arg(v.height);
    lines << verdict;
    lines << QStringLiteral("Größe: %1 Bytes").arg(de.toString(qulonglong(p.entry.size)));
    if (!p.entry.source.empty()) {
        QString source = QStringLiteral("Quelle: ") + QString::fromStdString(p.entry.source);
        // Tests whether both offsets are there, not their values: a block that starts at byte 0 is
        // shown too.
        if (p.entry.blockStart && p.entry.blockEnd)
            source += QStringLiteral(", Block ab Byte %1 bis %2")
                          .arg(de.toString(qulonglong(*p.entry.blockStart)),
                               de.toString(qulonglong(*p.entry.blockEnd)));
        lines << source;
    }
    return lines.join(QLatin1Char('\n'));
}

QVariant PictureModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= m_rows.size())
        return {};
    const PictureInfo &p = *m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return ItemText(p);
    case Qt::ToolTipRole: return Details(p);
    case Qt::DecorationRole: {
        // The cache may have let a thumbnail go to stay within its limit; it is then asked for
        // again like a new one. A failed picture is not asked for again while its mark stands.
        if (const QPixmap *thumb = m_thumbs.object(p.fileName))
            return *thumb;
        if (m_failed.contains(p.fileName))
            return m_broken;
        want(p.fileName);
        return m_placeholder;
    }
    case FileNameRole: return p.fileName;
    case PathRole: return PathOf(p);
    case WholeRole: return p.Whole();
    default: return {};
    }
}

void PictureModel::want(const QString &fileName) const
{
    if (m_asked.contains(fileName))
        return;
    m_asked.insert(fileName);
    QMutexLocker locker(&m_jobs->lock);
    m_jobs->wanted.push_front(fileName);
    while (m_jobs->wanted.size() > MaxWanted) {
        m_asked.remove(m_jobs->wanted.back());
        m_jobs->wanted.pop_back();
    }
    if (m_jobs->workers < maxWorkers()) {
        ++m_jobs->workers;
        ThumbnailThreads::Instance().Start([jobs = m_jobs, generation = m_generation] { work(jobs, generation); });
    }
}

void PictureModel::work(const std::shared_ptr<ThumbnailJobs> &jobs, quint64 generation)
{
    QMutexLocker locker(&jobs->lock);
    while (jobs->generation == generation && !jobs->wanted.empty()) {
        const QString name = jobs->wanted.front();
        jobs->wanted.pop_front();
        const QString path = jobs->folder + QLatin1Char('/') + name;
        locker.unlock();
        const QImage thumb = Thumbnail(path, QFileInfo(path).lastModified().toSecsSinceEpoch());
        locker.relock();
        // Posted under the lock, which the model's destructor takes before
        // it goes; a model that goes before the event comes takes the
        // event with it.
        if (jobs->generation == generation && jobs->model) {
            PictureModel *model = jobs->model;
            QMetaObject::invokeMethod(
                model, [model, generation, name, thumb] { model->delivered(generation, name, thumb); },
                Qt::QueuedConnection);
        }
    }
    if (jobs->generation == generation)
        --jobs->workers;
    else
        ThumbnailThreads::Instance().Ended();
}

void PictureModel::delivered(quint64 generation, const QString &fileName, const QImage &thumb)
{
    if (generation != m_generation)
        return; // of a folder shown before
    m_asked.remove(fileName);
    if (thumb.isNull())
        m_failed.insert(fileName);
    else
        m_thumbs.insert(fileName, new QPixmap(QPixmap::fromImage(thumb)), int(thumb.sizeInBytes() / 1024) + 1);
    const int row = RowOf(fileName);
    if (row >= 0)
        emit dataChanged(index(row), index(row), {Qt::DecorationRole});
    emit ThumbnailReady(fileName);
}
