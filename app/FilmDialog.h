#pragma once
// "Zeitraffer erstellen…" in the overview: which pictures (the selected ones
// or those of a time range; only whole pictures go in, in the journal's
// time order), frames per second, the film's size and its file. The film
// is then written by bravelko-zeitraffer, a process of its own beside a
// progress bar with "Abbrechen": the capture neither waits for it nor
// carries FFmpeg's libraries, and a fault in an encoder ends only the film.

#include "overview/PictureModel.h"
#include "timelapse/FilmPlan.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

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
    // How many of the chosen pictures go into the film, and why the others
    // do not: "Ausgewählte Bilder (15): 10 ganze Bilder gehen in den Film,
    // 5 nicht (abgeschnitten oder kein JPEG)".
    QLabel *Tally = nullptr;

    // The pictures the choice gives, oldest first, with their paths.
    QStringList Pictures() const;
    FilmOptions Options() const;

private:
    void choose();
    // The picture is among those chosen (whether whole or not).
    bool chosen(const PictureInfo &picture) const;
    void tally();
    void accept() override;

    const PictureModel &m_model;
    QStringList m_selected;
};

// A film being written by `program` (bravelko-zeitraffer) with its progress
// window; deletes itself when the film is done, cancelled or failed, after
// `finished`. "Abbrechen" ends the program (SIGTERM, then kill), which
// leaves no film behind; so does the end of the job or of the application
// while the film is written.
class TFilmJob : public QObject {
    Q_OBJECT
public:
    TFilmJob(const QString &program, const QString &fileName, const QStringList &pictures, const FilmOptions &options,
             QWidget *window);
    ~TFilmJob() override;

    // bravelko-zeitraffer beside the running program.
    static QString DefaultProgram();
    // How long the program has to stop before it is killed.
    static constexpr int StopMs = 3000;

    QPointer<QProgressDialog> Progress;

signals:
    void finished(const FilmResult &result, const QString &fileName);

private:
    void cancel();
    void readOutput();
    void ended(int code, QProcess::ExitStatus status);
    void notStarted();
    void report(const FilmResult &result);
    // Ends the program at once, waiting at most StopMs for it.
    void stopNow();
    // The temporary file a killed program left in the film's folder (none
    // where the folder takes nameless files).
    void removePartial();

    QString m_program;
    QString m_fileName;
    QString m_target; // the film's absolute path
    QProcess *m_process = nullptr;
    QTimer m_kill;
    QByteArray m_line;   // standard output not yet ended by a line end
    QByteArray m_errors; // the end of its standard error
    FilmResult m_written;
    bool m_cancelled = false;
    bool m_over = false;
};
