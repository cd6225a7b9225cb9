#pragma once
// The overview's list of pictures: one row per picture of the folder,
// newest first, with its time, verdict and size as the item's text and its
// thumbnail as the decoration. Thumbnails are made on worker threads only
// for the rows the view asks for, the most recently asked first, and kept
// in memory up to a bound (and on disk in the shared thumbnail cache). The
// folder and its journal are watched: a picture written while the model is
// there appears at once.
//
// Nothing on the interface thread waits for a worker: another folder, or
// the model going, drops the thumbnails asked for and not begun; one being
// made is finished by its worker on its own and not shown (each folder
// shown is a generation of its own, and a thumbnail of another one is
// dropped). What the workers use is theirs as much as the model's.

#include "PictureIndex.h"

#include <QAbstractListModel>
#include <QCache>
#include <QFileSystemWatcher>
#include <QPixmap>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

struct ThumbnailJobs;

class PictureModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Filter {
        All,    // every picture
        Whole,  // only whole pictures ("Bild")
        Others, // only those that are not
    };
    enum Role {
        FileNameRole = Qt::UserRole + 1, // QString
        PathRole,                        // QString, absolute
        WholeRole,                       // bool
    };

    explicit PictureModel(const QString &folder, QObject *parent = nullptr);
    ~PictureModel() override;

    QString Folder() const { return m_index.Folder(); }
    // Shows another folder's pictures (the rows are reset). Returns at
    // once, whatever the workers of the folder before are doing.
    void SetFolder(const QString &folder);
    void SetFilter(Filter filter);
    Filter CurrentFilter() const { return m_filter; }

    // The picture of a row (newest first).
    const PictureInfo &At(int row) const { return *m_rows[std::size_t(row)]; }
    // Every picture of the folder, whatever the filter, oldest first.
    const std::vector<PictureInfo> &All() const { return m_all; }
    // Every picture the filter lets through, oldest first.
    std::vector<PictureInfo> InTimeOrder() const;
    // The row of a picture, -1 when it is not shown.
    int RowOf(const QString &fileName) const;
    QString PathOf(const PictureInfo &picture) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Reads what is new in the folder and its journal now (the watcher does
    // so a moment after every change).
    void Refresh();

    // The text below a thumbnail: time, verdict and size.
    static QString ItemText(const PictureInfo &picture);
    // The journal line of a picture in words, for the large view.
    static QString Details(const PictureInfo &picture);

signals:
    // A thumbnail came and is in the model now.
    void ThumbnailReady(const QString &fileName);

private:
    bool passes(const PictureInfo &p) const;
    std::vector<const PictureInfo *> shown(const std::vector<PictureInfo> &all) const;
    void apply(std::vector<PictureInfo> all);
    void want(const QString &fileName) const;
    // A worker: makes the thumbnails asked for while its generation lasts.
    static void work(const std::shared_ptr<ThumbnailJobs> &jobs, quint64 generation);
    void delivered(quint64 generation, const QString &fileName, const QImage &thumb);
    // Drops what was asked for and begins a new generation (of `folder`).
    void cancelThumbnails(const QString &folder);
    void watch();

    PictureIndex m_index;
    std::vector<PictureInfo> m_all;          // oldest first
    std::vector<const PictureInfo *> m_rows; // shown, newest first (in m_all)
    mutable QHash<QString, int> m_rowOf;     // made when asked for, cleared when rows move
    Filter m_filter = Filter::All;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;

    mutable QCache<QString, QPixmap> m_thumbs;
    mutable QSet<QString> m_failed;
    mutable QSet<QString> m_asked;
    // Rows asked for and not yet made, shared with the workers.
    std::shared_ptr<ThumbnailJobs> m_jobs;
    quint64 m_generation = 0; // the one of the folder shown
    QPixmap m_placeholder;
    QPixmap m_broken;
};
