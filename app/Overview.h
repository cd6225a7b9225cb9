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

signals:
    void filmDone(const FilmResult &result);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void current(const QModelIndex &index);
    void showLarge();
    void counted();
    void folderShown();

    PictureModel *m_model = nullptr;
    QImage m_large;
};
