// bravelko-zeitraffer: a time-lapse film of the pictures of picture folders
// or of picture files, in the time order of their journals.

#include "timelapse/Film.h"

#include "decode/RegularFile.h"
#include "platform/core/SystemReason.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
// The C runtime on Windows has these under underscored names; with the aliases, main() asks about
// stderr the same way everywhere.
#define isatty _isatty
#define fileno _fileno
#endif

namespace {

// Goes from false to true once and is never reset. The signal handler sets it; readAll(), main()
// and the callbacks given to WriteFilm() poll it.
std::atomic<bool> stopped{false};

extern "C" void onStopSignal(int)
{
    // Storing the flag is all that happens here, since a signal handler may do very little; the
    // code that polls it does the leaving.
    stopped = true;
}

void say(const QString &text)
{
    // Messages go to stderr, so that stdout carries nothing but the lines of --fortschritt.
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

int usage(const QString &why)
{
    say(QStringLiteral("bravelko-zeitraffer: %1\n"
                       "Aufruf: bravelko-zeitraffer FILM.mp4|FILM.webm [--fps N] [--size BxH] "
                       "[--fortschritt] ORDNER|BILD...|--liste LISTE\n")
            .arg(why));
    // Exit codes: 0 film written, 1 failed or cancelled, 2 wrong call, 3 film written but with
    // pictures left out.
    return 2;
}

#ifndef _WIN32
// All the bytes of `fd` as they come, never waiting past a stop: false
// when a read fails (errno tells why) or the tool is stopped.
bool readAll(int fd, QByteArray *bytes)
{
    char piece[64 * 1024];
    for (;;) {
        if (stopped)
            return false;
        pollfd ready{fd, POLLIN, 0};
        // A signal ends the wait at once; the timeout covers one that came
        // just before it.
        const int n = ::poll(&ready, 1, 200);
        // EINTR is no failure: it falls through to the next test and so back to the check of
        // `stopped`.
        if (n < 0 && errno != EINTR)
            return false;
        // Neither a timeout (0) nor an interrupted wait (-1) leaves anything to read, and a read()
        // now could block beyond a stop.
        if (n <= 0)
            continue;
        const ssize_t got = ::read(fd, piece, sizeof piece);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return false;
        // End of input. A pipe whose writer has closed wakes poll() too, so this is reached
        // without waiting for more.
        if (got == 0)
            return true;
        bytes->append(piece, qsizetype(got));
    }
}
#endif

// The pictures of a list file ("-": standard input), each path ended by a
// NUL; `*error` says why it can't be read. A list that is no regular file
// (a FIFO, a device) is refused rather than waited for; standard input is
// read as it comes.
QStringList readList(const QString &name, QString *error)
{
    // Only the bare "-" means standard input; a file of that name can still be given as "./-".
    const bool standardInput = name == QLatin1String("-");
    const QString shown = standardInput ? QStringLiteral("(Standardeingabe)") : FilmShownName(name);
    QByteArray bytes;
#ifndef _WIN32
    std::string why;
    decode::RegularFile file;
    if (!standardInput && !file.Open(QFile::encodeName(name).toStdString()))
        why = file.Reason();
    const int fd = standardInput ? STDIN_FILENO : file.Descriptor();
    // readAll() also returns false on a stop, when errno explains nothing. No error is set then,
    // and main() has to look at `stopped` before it uses the list.
    if (fd >= 0 && !readAll(fd, &bytes) && !stopped)
        why = platform::SystemReason(errno);
    if (!why.empty())
        *error = QStringLiteral("Liste %1 nicht lesbar: %2").arg(shown, QString::fromStdString(why));
#else
    QFile list;
    bool open = false;
    if (standardInput) {
        // In text mode the runtime would turn CR LF into LF and take a Ctrl-Z as the end, which
        // could alter or cut the NUL-separated paths.
        _setmode(_fileno(stdin), _O_BINARY);
        open = list.open(stdin, QIODevice::ReadOnly);
    } else {
        list.setFileName(name);
        open = list.open(QIODevice::ReadOnly);
    }
    bytes = open ? list.readAll() : QByteArray();
    // readAll() returns just the bytes it got, so a failure halfway shows only in error().
    if (!open || list.error() != QFileDevice::NoError)
        *error = QStringLiteral("Liste %1 nicht lesbar: %2").arg(shown, list.errorString());
#endif
    return ParseFilmList(bytes);
}

int cancelled()
{
    say(QStringLiteral("bravelko-zeitraffer: abgebrochen, kein Film geschrieben\n"));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Stopped from the start, the tool ends at its next step and leaves
    // nothing behind: while it reads the list, decodes, encodes, writes.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    FilmOptions options;
    QString film;
    QStringList sources;
    QString list;
    bool progressLines = false;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // After "--" nothing is an option any more: "-- --a.mp4 --b" gives the film "--a.mp4" and
        // the source "--b". A film named before the "--" stays, and all that follows are sources.
        if (optionsEnded) {
            if (film.isEmpty())
                film = a;
            else
                sources << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (a == QLatin1String("--fortschritt")) {
            progressLines = true;
            continue;
        }
        if (a == QLatin1String("--liste")) {
            if (i + 1 == args.size())
                return usage(QStringLiteral("%1 ohne Wert").arg(a));
            // The value is taken whatever it looks like, even when it starts with "--"; the
            // increment keeps the loop from seeing it again.
            list = args.at(++i);
            continue;
        }
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            // Help shares the text of usage() but drops its 2, because asking for help is no
            // error.
            usage(QStringLiteral("macht einen Zeitrafferfilm aus den ganzen Bildern in der Zeitfolge des Journals"));
            return 0;
        }
        if (a == QLatin1String("--fps") || a == QLatin1String("--size")) {
            if (i + 1 == args.size())
                return usage(QStringLiteral("%1 ohne Wert").arg(a));
            const QString &value = args.at(++i);
            if (a == QLatin1String("--fps")) {
                bool ok = false;
                options.fps = value.toInt(&ok);
                // toInt() clears `ok` for anything but a whole number, so "12.5" is refused just
                // like 0 and 121.
                if (!ok || options.fps < 1 || options.fps > 120)
                    return usage(QStringLiteral("--fps %1: eine Zahl von 1 bis 120").arg(value));
            } else {
                options.size = ParseFilmSize(value);
                if (!options.size.isValid())
                    return usage(QStringLiteral("--size %1: Breite x Höhe, etwa 640x480").arg(value));
            }
        } else if (a.startsWith(QLatin1String("--"))) {
            // Only a double dash makes an unknown option; "-x.jpg" goes on as a film or picture
            // name.
            return usage(QStringLiteral("unbekannte Option %1").arg(a));
        } else if (film.isEmpty()) {
            film = a;
        } else {
            sources << a;
        }
    }
    if (film.isEmpty() || (sources.isEmpty() && list.isEmpty()))
        return usage(QStringLiteral("Film und Bilder fehlen"));
    if (!sources.isEmpty() && !list.isEmpty())
        return usage(QStringLiteral("--liste oder ORDNER|BILD, nicht beides"));
    if (!film.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)
        && !film.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive))
        return usage(QStringLiteral("%1: der Name endet auf .mp4 oder .webm").arg(film));

    QString error;
    // A list is taken as it is, in its order: its caller chose the pictures.
    const QStringList pictures = list.isEmpty() ? FilmPictures(sources, &error) : readList(list, &error);
    // Comes before the error check and before any use of `pictures`: a stop while reading can
    // leave a shortened list with no error set.
    if (stopped)
        return cancelled();
    if (!error.isEmpty()) {
        say(QStringLiteral("bravelko-zeitraffer: %1\n").arg(error));
        return 1;
    }

    // Asks about stderr, where the progress line goes, so redirecting stdout doesn't turn that
    // line off.
    const bool terminal = isatty(fileno(stderr));
    QElapsedTimer clock;
    clock.start();
    // Far enough back for the first call to pass the 200 ms test: 0 - (-1000) is 1000.
    qint64 lastLine = -1000;
    bool lineShown = false;
    FilmEvents events;
    events.progress = [&](int done, int total) {
        if (progressLines) {
            const QByteArray line = FilmProgressLine(done, total);
            std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
            // Into a pipe stdout is buffered in full; without the flush a reading program would
            // get the progress late and in lumps.
            std::fflush(stdout);
        }
        // Redrawn at most every 200 ms, but always for the last picture, so that the line ends at
        // the full count.
        if (terminal && (clock.elapsed() - lastLine >= 200 || done == total)) {
            lastLine = clock.elapsed();
            lineShown = true;
            // The mean time so far, carried forward: 10 of 50 pictures after 5000 ms make 500 ms
            // each, so 40 more take 20 s. With none done it is 0, which avoids dividing by zero.
            const double perPicture = done ? double(clock.elapsed()) / done : 0;
            say(QStringLiteral("\rBild %1 von %2 (%3 %), noch %4 s   ")
                    .arg(done)
                    .arg(total)
                    .arg(total ? 100 * done / total : 100)
                    .arg(qRound(perPicture * (total - done) / 1000)));
        }
        // False once a stop signal has come; the same flag is offered through `stopped` below.
        return !stopped.load();
    };
    events.skipped = [&](const QString &picture, const QString &why) {
        // On a terminal over the progress line, which the next picture
        // writes anew.
        say(QStringLiteral("%1bravelko-zeitraffer: Bild %2 übergangen: %3\n")
                .arg(terminal && lineShown ? QStringLiteral("\r\033[K") : QString(), FilmShownName(picture), why));
    };
    events.stopped = [] { return stopped.load(); };
    const FilmResult r = WriteFilm(film, pictures, options, events);
    // The progress line ends without a newline, so the closing message would otherwise be written
    // onto it.
    if (terminal)
        say(QStringLiteral("\n"));
    switch (r.outcome) {
    case FilmResult::Written:
        if (progressLines) {
            const QByteArray line = FilmDoneLine(r);
            std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
            std::fflush(stdout);
        }
        say(QStringLiteral("%1: %2 Bilder, %3×%4, %5 Bilder/s%6\n")
                .arg(FilmShownName(film))
                .arg(r.frames)
                .arg(r.size.width())
                .arg(r.size.height())
                .arg(options.fps)
                .arg(r.skipped ? QStringLiteral(", %1 nicht lesbare übergangen").arg(r.skipped) : QString()));
        // A film with gaps is still written, yet the caller can tell it from a complete one.
        return r.skipped ? 3 : 0;
    case FilmResult::Cancelled: return cancelled();
    case FilmResult::Failed: break;
    }
    say(QStringLiteral("bravelko-zeitraffer: %1\n").arg(r.message));
    return 1;
}
