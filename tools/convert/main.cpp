// bravelko-convert: turns recordings (hex text or binary, blocks framed by
// "CAM_B" ... "CAM_E") into one JPEG file per block, as the main window's
// conversion does, for any number of files at once, and says for every
// block what it holds.

#include "Options.h"
#include "RecordingRun.h"
#include "Report.h"

#include "decode/files/BlockPipeline.h"
#include "decode/files/Journal.h"
#include "decode/scan/Stream.h"
#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <csignal>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace convert;

namespace {

extern "C" void onStopSignal(int signal)
{
    g_stopSignal = signal;
}

} // namespace

int main(int argc, char **argv)
{
#if defined(__GLIBC__)
    // The blocks waiting for their names hold up to 16 MiB, freed in the
    // order they came: the freed top of the heap is kept for the next
    // blocks instead of being handed back to the system and taken again
    // (each time a flush of every core's address cache and fresh pages).
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
#if defined(SIGPIPE)
    // A reader that goes away (`… | head`) ends the list, not the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Settings settings;
    if (const int status = ParseOptions(argc, argv, settings); status >= 0)
        return status;
    g_listing = settings.list && !settings.json;
#if defined(_WIN32)
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#else
    // Without SA_RESTART: a read that waits on a pipe ends with EINTR. A
    // write to standard output goes on after the signal (the names of the
    // pictures written are part of the result), so a reader that never
    // reads could keep the program waiting: a second signal ends it at
    // once (the block being written goes with it, as at SIGKILL).
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    stop.sa_flags = SA_RESETHAND;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
#endif

    // The picture folder is made when it is not there yet.
    if (!settings.directory.empty() && !settings.list) {
        std::error_code error;
        std::filesystem::create_directories(settings.directory, error);
        if (error && !std::filesystem::is_directory(settings.directory)) {
            complain(settings.directory
                     + ": Ordner kann nicht angelegt werden: " + platform::SystemReason(error.value()));
            return StatusFailed;
        }
    }

    decode::StreamOptions options;
    options.form = settings.form == Form::Hex      ? decode::PayloadForm::Hex
                   : settings.form == Form::Binary ? decode::PayloadForm::Binary
                                                   : decode::PayloadForm::Auto;
    options.reportIncomplete = settings.list || settings.json || settings.verbose;
    options.stop = &g_stopSignal;

    bool failed = false;
    bool allPictures = true;
    Totals totals;

    // One line per written picture in the journal of the picture folder.
    decode::Journal journal(settings.directory);
    // The threads that judge the blocks; with one, each block is judged on
    // the main thread at its end marker.
    const unsigned jobs = settings.jobs ? settings.jobs : decode::JudgeWorkers::Cores();
    std::optional<decode::JudgeWorkers> workers;
    if (jobs > 1)
        workers.emplace(jobs);
    for (const std::string &file : settings.files) {
        if (g_stopSignal || g_listClosed)
            break;
        Recording recording(settings, file, totals.written, totals.existing, journal, workers ? &*workers : nullptr);
        if (settings.list && !settings.json && !settings.quiet)
            say(file + ":");
        bool readWhole = false; // to its end
        try {
            std::exception_ptr streamError;
            try {
                readWhole = !decode::StreamBlocks(file, options, recording.Receiver()).stopped;
            } catch (const WriteFailure &) {
                throw; // a block's picture: the blocks after it are dropped
            } catch (...) {
                streamError = std::current_exception();
            }
            // The blocks that were complete before the stream ended are
            // named and told first: a picture among them that can't be
            // written is what ended the conversion.
            recording.Drain();
            if (streamError)
                std::rethrow_exception(streamError);
        } catch (const platform::EFOpenError &e) {
            const int reason = e.Error();
            complain(file + ": kann nicht geöffnet werden: " + platform::SystemReason(reason));
            failed = true;
            continue; // nothing of it was read
        } catch (const platform::EFReadError &e) {
            // What was read before the failure is converted; the failure is
            // a failure all the same.
            complain(namedOnce(file, e.what()));
            failed = true;
        } catch (const WriteFailure &e) {
            // The recording's conversion ends at a picture that can't be
            // written; the pictures before it stay, the next recording is
            // converted all the same. It is not read to its end, however
            // far the stream had got while the blocks before were judged.
            complain(e.message);
            failed = true;
            readWhole = false;
        } catch (const platform::EPlatformError &e) {
            complain(namedOnce(file, e.what()));
            failed = true;
        } catch (const std::bad_alloc &) {
            complain(file + ": nicht genug Speicher für diese Datei");
            failed = true;
        }
        // Opened and (at least in part) read.
        ++totals.recordings;
        recording.Finish(readWhole);
        totals.blocks += recording.Blocks();
        totals.incomplete += recording.Incomplete();
        if (!recording.AllPictures() || (readWhole && recording.Blocks() == 0))
            allPictures = false;
    }

    // A listing whose reader went away has nothing left to do.
    if (g_listClosed)
        return StatusFailed;
    // A picture missing from its journal is a failure too (told at the first
    // of a run of them).
    if (journal.HadFailure())
        failed = true;
    int status = failed ? StatusFailed : allPictures ? 0 : StatusNotAllPictures;
    const int stopSignal = int(g_stopSignal);
    if (stopSignal)
        status = 128 + stopSignal;
    TellSummary(settings, totals, status, stopSignal);
    return EndOutput(status, stopSignal, g_stopSignal);
}
