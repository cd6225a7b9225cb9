#pragma once
// The time-lapse film: pictures, in the order given, as the frames of a
// video, H.264 in MP4, or VP9 in WebM when the name ends in ".webm",
// through FFmpeg's libraries. Only pictures the decoder finds whole go in;
// any other is left out and told, and never sets the film's size. Pictures
// of another size are scaled to fit the film's and padded with black.
//
// The film is written into a decode::PendingFile in its folder (a nameless
// file, or a locked temporary one), through FFmpeg's output on that file's
// descriptor, so FFmpeg opens no name; it gets its name only when complete
// and never replaces a file. A film cancelled or failed leaves nothing.
// No widgets.

#include "timelapse/FilmPlan.h"

#include <functional>

// Tells how far the film is (pictures done of all); false cancels it.
using FilmProgress = std::function<bool(int done, int total)>;

struct FilmEvents {
    // Before each picture and once the film is whole.
    FilmProgress progress;
    // A picture left out, and why (German), when the film comes to it.
    std::function<void(const QString &picture, const QString &why)> skipped;
    // Asked often, at every step (each picture, packet and write; while the
    // pictures' sizes are read, each picture): true cancels the film.
    std::function<bool()> stopped;
};

FilmResult WriteFilm(const QString &fileName, const QStringList &pictures, const FilmOptions &options,
                     const FilmEvents &events);

inline FilmResult WriteFilm(const QString &fileName, const QStringList &pictures, const FilmOptions &options,
                            const FilmProgress &progress = {})
{
    FilmEvents events;
    events.progress = progress;
    return WriteFilm(fileName, pictures, options, events);
}
