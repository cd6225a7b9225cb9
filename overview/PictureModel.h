#pragma once
// The overview's list of pictures: one row per picture of the folder,
// newest first, with its time, verdict and size as the item's text and its
// thumbnail as the decoration. Thumbnails are made on worker threads only
// for the rows the view asks for, the most recently asked first, and kept
// in memory up to a bound (and on disk in the shared thumbnail cache). The
// folder and its journal are watched: a picture written while the model is
// there appears at once.

#include "PictureIndex.h"

#include <QAbstractListModel>
#include <QCache>
#include <QFileSystemWatcher>
#include <QMutex>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <vector>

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
    void work();
    void delivered(const QString &fileName, const QImage &thumb);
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
    // Rows asked for and not yet made, the latest first; guarded by m_lock.
    mutable QMutex m_lock;
    mutable std::deque<QString> m_wanted;
    mutable int m_workers = 0;
    mutable QThreadPool m_pool;
    QPixmap m_placeholder;
    QPixmap m_broken;
};
