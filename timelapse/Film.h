#pragma once
// The time-lapse film: pictures, in the order given, as the frames of a
// video, H.264 in MP4, or VP9 in WebM when the name ends in ".webm",
// through FFmpeg's libraries. Pictures of another size are scaled to fit
// the film's and padded with black. The film is written under a name of its
// own beside the one chosen and given that name when complete, so a film
// cancelled or failed leaves nothing under it. No widgets.

#include "timelapse/FilmPlan.h"

#include <functional>

// Tells how far the film is (pictures done of all); false cancels it.
using FilmProgress = std::function<bool(int done, int total)>;

FilmResult WriteFilm(const QString &fileName, const QStringList &pictures, const FilmOptions &options,
                     const FilmProgress &progress = {});
