#pragma once
// "Zeitraffer erstellen…" in the overview: which pictures (the selected ones
// or those of a time range; only whole pictures go in, in the journal's
// time order), frames per second, the film's size and its file. The film
// is then written on a worker thread beside a progress bar with
// "Abbrechen".

#include "overview/PictureModel.h"
#include "timelapse/Film.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSpinBox>

#include <atomic>
#include <memory>

class TFilmDialog : public QDialog {
    Q_OBJECT
public:
    // `selected`: the selected pictures' file names.
    TFilmDialog(const PictureModel &model, const QStringList &selected, QWidget *parent = nullptr);

    QRadioButton *Selected = nullptr;
    QRadioButton *Range = nullptr;
    QDateTimeEdit *From = nullptr;
    QDateTimeEdit *To = nullptr;
    QSpinBox *Fps = nullptr;
    QComboBox *Size = nullptr;
    QLineEdit *FileName = nullptr;

    // The pictures the choice gives, oldest first, with their paths.
    QStringList Pictures() const;
    FilmOptions Options() const;

private:
    void choose();
    void accept() override;

    const PictureModel &m_model;
    QStringList m_selected;
    QString m_confirmed; // chosen in the file dialog, which asked about replacing it
};

// A film being written, with its progress window; deletes itself when the
// film is done, cancelled or failed, after `finished`.
class TFilmJob : public QObject {
    Q_OBJECT
public:
    TFilmJob(const QString &fileName, const QStringList &pictures, const FilmOptions &options, QWidget *window);
    ~TFilmJob() override;

    QPointer<QProgressDialog> Progress;

signals:
    void finished(const FilmResult &result, const QString &fileName);

private:
    std::atomic<bool> m_cancel{false};
    QThread *m_thread = nullptr;
};
