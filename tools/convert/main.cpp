// bravelko-convert: turns recordings (hex text or binary, blocks framed by
// "CAM_B" ... "CAM_E") into one JPEG file per block, as the main window's
// conversion does, for any number of files at once.

#include "decode/Recording.h"
#include "decode/Scanner.h"
#include "platform/Errors.h"
#include "platform/SystemReason.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *usageText =
    "Aufruf: bravelko-convert [--hex | --binary] [--name SPEICHERNAME] [--dir ORDNER] DATEI...\n"
    "\n"
    "Wandelt Aufnahmen in JPEG-Dateien um, eine Datei je Block \"CAM_B\" ... \"CAM_E\".\n"
    "\n"
    "  --binary             Nutzdaten als Rohbytes übernehmen (Voreinstellung)\n"
    "  --hex                Textdatei mit Hex-Paaren (\"FF D8 ...\") einlesen\n"
    "  --name SPEICHERNAME  Anfang der Bildnamen (Voreinstellung \"Kamera\"),\n"
    "                       die Bilder heißen SPEICHERNAME_Zeitstempel.jpg\n"
    "  --dir ORDNER         Ordner für die Bilder, wird bei Bedarf angelegt\n"
    "                       (Voreinstellung: aktueller Ordner)\n"
    "  --help               diese Hilfe zeigen\n"
    "\n"
    "Vorhandene Dateien werden nie überschrieben.\n"
    "Rückgabewert: 0 alles gelesen und geschrieben, 1 eine Datei konnte nicht\n"
    "gelesen oder ein Bild nicht geschrieben werden, 2 falscher Aufruf.\n";

int usageError(const std::string &message)
{
    std::fprintf(stderr, "bravelko-convert: %s\n\n%s", message.c_str(), usageText);
    return 2;
}

std::string count(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Standard output that can't be written (a closed pipe, a full disk behind
// a redirection) is told once; the pictures are written all the same.
bool g_outputFailed = false;

void noteOutput()
{
    if (g_outputFailed || !std::ferror(stdout))
        return;
    g_outputFailed = true;
    const int reason = errno;
    std::fprintf(stderr, "bravelko-convert: Standardausgabe kann nicht geschrieben werden: %s; "
                         "die Bilder werden weiter geschrieben\n",
                 platform::SystemReason(reason).c_str());
}

} // namespace

int main(int argc, char **argv)
{
#if defined(SIGPIPE)
    // A reader that goes away (`… | head`) ends the list, not the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    decode::ConvertOptions options;
    options.binary = true;
    std::vector<std::string> files;
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usageText, stdout);
            return 0;
        } else if (arg == "--hex") {
            options.binary = false;
        } else if (arg == "--binary") {
            options.binary = true;
        } else if (arg == "--name" || arg == "--dir") {
            if (i + 1 >= argc)
                return usageError("Option " + std::string(arg) + " braucht einen Wert");
            (arg == "--name" ? options.saveName : options.directory) = argv[++i];
        } else {
            return usageError("Unbekannte Option " + std::string(arg));
        }
    }
    if (files.empty())
        return usageError("Keine Datei angegeben");

    // The picture folder is made when it is not there yet.
    if (!options.directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.directory, error);
        if (error && !std::filesystem::is_directory(options.directory)) {
            std::fprintf(stderr, "bravelko-convert: Ordner %s kann nicht angelegt werden: %s\n",
                         options.directory.c_str(), error.message().c_str());
            return 1;
        }
    }

    int status = 0;
    std::size_t pictures = 0;
    std::size_t filesRead = 0;
    const decode::DisplayStep report = [&](const std::string &fileName, std::string_view bytes) {
        ++pictures;
        std::printf("%s (%zu Bytes)\n", fileName.c_str(), bytes.size());
        noteOutput();
    };

    for (const std::string &file : files) {
        try {
            const decode::RecordingFile recording(file, options.binary);
            if (recording.ReadError().empty())
                ++filesRead;
            // What was read before a failed read is converted; the failure
            // is a failure all the same.
            decode::ConvertScan(recording.Bytes(), options, report);
            if (!recording.ReadError().empty()) {
                std::fflush(stdout);
                std::fprintf(stderr, "bravelko-convert: %s\n", recording.ReadError().c_str());
                status = 1;
            }
        } catch (const platform::EPlatformError &e) {
            std::fflush(stdout);
            std::fprintf(stderr, "bravelko-convert: %s: %s\n", file.c_str(), e.what());
            status = 1;
        } catch (const std::bad_alloc &) {
            std::fflush(stdout);
            std::fprintf(stderr, "bravelko-convert: %s: nicht genug Speicher für diese Datei\n", file.c_str());
            status = 1;
        }
    }

    std::printf("%s aus %s geschrieben\n", count(pictures, "Bild", "Bilder").c_str(),
                count(filesRead, "Datei", "Dateien").c_str());
    // The list of pictures is part of the result: output that could not be
    // written is a failure of its own.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        noteOutput();
        if (!g_outputFailed) {
            g_outputFailed = true;
            std::fprintf(stderr, "bravelko-convert: Standardausgabe kann nicht geschrieben werden\n");
        }
    }
    if (g_outputFailed)
        status = 1;
    return status;
}
