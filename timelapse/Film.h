#pragma once
// The time-lapse film: pictures, in the order given, as the frames of a
// video, H.264 in MP4, or VP9 in WebM when the name ends in ".webm",
// through FFmpeg's libraries. Pictures of another size are scaled to fit
// the film's and padded with black. The film is written under a name of its
// own beside the one chosen and given that name when complete, so a film
// cancelled or failed leaves nothing under it. No widgets.

#include "overview/PictureIndex.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct FilmOptions {
    int fps = 10;
    // Empty: the largest picture's width and height. Sides are made even
    // (the films' colour planes take pairs of pixels).
    QSize size;
};

struct FilmResult {
    enum Outcome { Written, Cancelled, Failed };
    Outcome outcome = Failed;
    int frames = 0;  // frames written
    int skipped = 0; // pictures that could not be decoded
    QSize size;      // the film's
    QString message; // why it failed, in German
};

// Tells how far the film is (pictures done of all); false cancels it.
using FilmProgress = std::function<bool(int done, int total)>;

FilmResult WriteFilm(const QString &fileName, const QStringList &pictures, const FilmOptions &options,
                     const FilmProgress &progress = {});

// Whether a picture goes into a film: a whole picture by the journal, or one
// the journal has no line for (it is decoded, and left out if it fails).
bool ForFilm(const PictureInfo &picture);

// The pictures for a film from folders (their pictures for a film) and
// picture files, in the time order their folders' journals give, oldest
// first; a picture given twice comes once. An argument that is neither a
// folder nor a file gives `*error`.
QStringList FilmPictures(const QStringList &arguments, QString *error);

// "WxH" ("640x480", "640×480") as a size; invalid when it is none.
QSize ParseFilmSize(const QString &text);
