#pragma once
// What a time-lapse film is made of and how bravelko-zeitraffer tells its
// caller how far it is, without FFmpeg: the main window links this and runs
// the tool for the film itself (Film.h writes it).

#include "overview/PictureIndex.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>
#include <QString>
#include <QStringList>

// The largest film: 8K UHD, what H.264's highest levels and players take.
// A size given is refused past it; a size taken from the pictures is
// scaled down to fit it.
constexpr int MaxFilmWidth = 7680;
constexpr int MaxFilmHeight = 4320;

struct FilmOptions {
    int fps = 10;
    // Empty: the largest width and the largest height of the pictures that
    // go in, scaled down to fit MaxFilmWidth x MaxFilmHeight. Sides are made
    // even (the films' colour planes take pairs of pixels).
    QSize size;
};

struct FilmResult {
    enum Outcome { Written, Cancelled, Failed };
    Outcome outcome = Failed;
    int frames = 0;  // frames written
    int skipped = 0; // pictures left out: not whole, not readable, no regular file
    QSize size;      // the film's
    QString message; // why it failed, in German
};

// Whether a picture is offered for a film: a whole picture by the journal,
// or one the journal has no line for. The film decodes each and takes only
// those the decoder finds whole.
bool ForFilm(const PictureInfo &picture);

// The pictures for a film from folders (their pictures for a film) and
// picture files, in the time order their folders' journals give, oldest
// first; a picture given twice comes once. An argument that is neither a
// folder nor a file gives `*error`.
QStringList FilmPictures(const QStringList &arguments, QString *error);

// "WxH" ("640x480", "640×480") as a size; invalid when it is none.
QSize ParseFilmSize(const QString &text);

// "Film NAME nicht geschrieben: WHY", the film's failure as it is told.
QString FilmFailure(const QString &fileName, const QString &why);

// Removes what killed film writers left in `folder`: the unlocked
// temporary files of decode::PendingFile, nothing else.
void RemoveFilmLeftovers(const QString &folder);

// A file's name as a message shows it: the system's separators, control
// characters (a line end in a name) as "?".
QString FilmShownName(const QString &path);

// A list of pictures as bytes: each path followed by a NUL (a path holds
// any byte but NUL), and back; empty entries are no pictures.
QByteArray FilmListBytes(const QStringList &pictures);
QStringList ParseFilmList(const QByteArray &bytes);

// The lines of `bravelko-zeitraffer --fortschritt` on its standard output:
// "N/M" before each picture and once the film is whole, then
// "fertig FRAMES SKIPPED WxH" when it is written.
QByteArray FilmProgressLine(int done, int total);
QByteArray FilmDoneLine(const FilmResult &result);

// One such line (without its line end) read back.
struct FilmReport {
    enum Kind { None, Progress, Done };
    Kind kind = None;
    int done = 0;
    int total = 0;
    FilmResult result; // Done: outcome Written, frames, skipped, size
};
FilmReport ParseFilmLine(QByteArrayView line);
