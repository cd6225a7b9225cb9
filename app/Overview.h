#pragma once
// The window "Übersicht": the picture folder's pictures as thumbnails,
// newest first, each with its time, verdict and size; the one selected is
// shown large with its journal line. Pictures written while it is open
// appear at once (see PictureModel).

#include "overview/PictureModel.h"
#include "timelapse/FilmPlan.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class TOverview : public QWidget {
    Q_OBJECT
public:
    explicit TOverview(const QString &folder, QWidget *parent = nullptr);

    // Shows another folder's pictures; returns at once.
    void SetFolder(const QString &folder);

    QComboBox *Filter = nullptr; // all / whole pictures / the others
    QLabel *Count = nullptr;     // "12 Bilder"
    QListView *List = nullptr;   // the thumbnails
    QLabel *Large = nullptr;     // the selected picture
    QLabel *Details = nullptr;   // its journal line
    QPushButton *Film = nullptr; // "Zeitraffer erstellen…"
    QLabel *Message = nullptr;   // what the last film gave
    PictureModel *Model() const { return m_model; }
    // The program that writes films: bravelko-zeitraffer beside this one.
    QString FilmProgram;

    // "Zeitraffer erstellen…": the choice, then the film.
    void FilmClick();
    // Writes the film by FilmProgram beside a progress bar; `Message` says
    // what came of it, filmDone tells it.
    class TFilmJob *StartFilm(const QString &fileName, const QStringList &pictures, const FilmOptions &options);

    // The context menu of pictures (file names in the folder): "Öffnen",
    // "Pfad kopieren", "Im Dateimanager zeigen", "In den Papierkorb
    // verschieben". A right click (or the menu key) on a picture shows it
    // for that picture, or for the selection it belongs to.
    QMenu *PictureMenu(const QStringList &fileNames);
    QPointer<QMenu> Menu; // the one shown last
    // A double click or Enter on a picture: the picture at 100 % in a
    // window of its own (zoom, full screen, the arrow keys step on).
    void OpenView(const QModelIndex &index);
    QPointer<class TPictureView> View;
    // What its entries do, for pictures given by their paths. A file or
    // folder is opened by the desktop's handler (QDesktopServices; where
    // the platform has none, xdg-open); `Message` says when none is there.
    void OpenPictures(const QStringList &paths);
    static void CopyPaths(const QStringList &paths);
    // org.freedesktop.FileManager1 ShowItems on the session bus, else the
    // folder opened by the desktop's handler.
    void ShowInFileManager(const QStringList &paths);
    // The freedesktop trash. A picture the trash refuses stays, and a box
    // says which and why; those moved leave the overview (their journal
    // lines stay).
    void TrashPictures(const QStringList &fileNames);

signals:
    void filmDone(const FilmResult &result);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void current(const QModelIndex &index);
    void showLarge();
    void counted();
    void folderShown();
    // The newest picture current and large; the hint when there is none.
    void showNewest();
    void contextMenu(const QPoint &pos);
    QStringList pathsOf(const QStringList &fileNames) const;
    void openByDesktop(const QString &path);
    void showInView(int row);

    PictureModel *m_model = nullptr;
    QImage m_large;
};
