/*
 * Reads the command line into Settings and tells the caller whether to go on: ParseOptions returns
 * -1 for yes, or else the status to exit with. Words are taken from left to right, and each option
 * either stores its value in the settings or ends the parse through usageError, help or version.
 * Checks that need the final values, on the files, the save name and its length in the target
 * folder, come after the loop. So --help and --version work without any file, and they hide
 * mistakes that stand after them.
 */
#include "Options.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#ifndef BRAVELKO_VERSION
// Holds only when the build defines no version itself.
#define BRAVELKO_VERSION "2.1"
#endif

namespace convert {

namespace {

namespace fs = std::filesystem;

// The first line must stay a complete synopsis, because usageError cuts the text at its first line
// end and prints that part with every error.
constexpr const char *usageText =
    "Aufruf: bravelko-convert [OPTION]... DATEI...\n"
    "\n"
    "Wandelt Aufnahmen in JPEG-Dateien um, eine Datei je Block \"CAM_B\" ... \"CAM_E\",\n"
    "und sagt zu jedem Block, was er enthält.\n"
    "\n"
    "  --binary             Nutzdaten als Rohbytes übernehmen (Voreinstellung)\n"
    "  --hex                Textdatei mit Hex-Paaren (\"FF D8 ...\") einlesen\n"
    "  --auto               je Block nach seinen ersten Bytes: Hex-Paare umwandeln,\n"
    "                       Rohbytes übernehmen (für Aufnahmen mit beiden Formen)\n"
    "  --name SPEICHERNAME  Anfang der Bildnamen (Voreinstellung \"Kamera\"),\n"
    "                       die Bilder heißen SPEICHERNAME_Zeitstempel.jpg\n"
    "  --dir ORDNER         Ordner für die Bilder, wird bei Bedarf angelegt\n"
    "                       (Voreinstellung: aktueller Ordner)\n"
    "  --skip-existing      einen Block nicht noch einmal schreiben, wenn ein Bild\n"
    "                       dieses Speichernamens im Ordner schon genau seine Bytes hat\n"
    "  --list               nur auflisten, nichts schreiben: je Block Anfang und Ende\n"
    "                       in der Aufnahme, Länge der Nutzdaten, Urteil und Name;\n"
    "                       auch unvollständige Blöcke\n"
    "  --json               Ausgabe als ein JSON-Objekt je Zeile (auch mit --list)\n"
    "  -j, --jobs=N         N Blöcke zugleich prüfen (Voreinstellung: einen je\n"
    "                       Prozessorkern); die Ausgabe ist dieselbe wie mit -j 1\n"
    "  -q, --quiet          nur Fehler und die Zusammenfassung ausgeben\n"
    "  -v, --verbose        auch unvollständige Blöcke und je Aufnahme eine Zeile\n"
    "  -V, --version        Version zeigen\n"
    "  -h, --help           diese Hilfe zeigen\n"
    "  --                   alles Folgende sind Dateien\n"
    "\n"
    "Werte auch als --name=WERT, --dir=WERT und -jN. --hex, --binary und --auto\n"
    "schließen einander aus.\n"
    "\n"
    "Urteile: Bild (ganzes JPEG, Breite×Höhe), Bild mit Rest (ganzes JPEG, nach\n"
    "seinem Ende folgen weitere Bytes oder Bilder), abgeschnitten (beginnt als\n"
    "JPEG, bricht aber ab oder ist fehlerhaft), Hex-Text (mit --hex oder --auto\n"
    "umwandeln), Rohdaten (mit --binary oder --auto umwandeln), kein JPEG.\n"
    "Jeder vollständige Block wird geschrieben, wie er ist, welches Urteil auch\n"
    "immer; vorhandene Dateien werden nie überschrieben. Jedes geschriebene Bild\n"
    "bekommt eine Zeile in Bilder.tsv im Ordner der Bilder (Zeit, Datei, Größe,\n"
    "Urteil, Breite, Höhe, Aufnahme, Anfang und Ende des Blocks).\n"
    "\n"
    "Rückgabewert: 0 jeder Block ist ein Bild; 3 alles geschrieben, aber nicht\n"
    "jeder Block ist ein ganzes Bild (oder eine Aufnahme hat keine Blöcke);\n"
    "1 eine Datei konnte nicht gelesen, ein Bild oder seine Zeile in Bilder.tsv\n"
    "nicht geschrieben werden; 2 falscher Aufruf; 130/143 mit Strg+C oder SIGTERM\n"
    "abgebrochen (der angefangene Block wird verworfen).\n";

// setJobs takes at most four characters, so a limit above 9999 would need a change there too.
constexpr unsigned long MaxJobs = 1024;

// Prints to stderr and hands back the status, so that a caller can report and leave in one return
// statement. StatusUsage must not be negative, or ParseOptions would carry on after an error.
int usageError(const std::string &message)
{
    const std::string_view text(usageText);
    const std::string_view synopsis = text.substr(0, text.find('\n') + 1);
    // The synopsis is a piece of a longer text with no NUL at its end, so its length goes along as
    // the precision. It brings its own line end.
    std::fprintf(stderr, "bravelko-convert: %s\n%.*s\"bravelko-convert --help\" zeigt alle Optionen.\n",
                 message.c_str(), int(synopsis.size()), synopsis.data());
    return StatusUsage;
}

// The longest file name the folder takes.
std::size_t nameLimit(const std::string &directory)
{
#if !defined(_WIN32)
    // The folder may not be there yet: ask the nearest one that is.
    fs::path where = directory.empty() ? fs::path(".") : fs::path(directory);
    // With an error code given, is_directory answers false for a path it cannot examine instead of
    // throwing.
    std::error_code error;
    // For "/a/b/new/x" with only "/a/b" present, this climbs two steps and stops at "/a/b". The
    // root is its own parent, which the last condition catches; without it an unreadable root
    // would loop forever.
    while (!fs::is_directory(where, error) && where.has_parent_path() && where.parent_path() != where)
        where = where.parent_path();
    // A relative name such as "new" has no parent to climb to and would be made in the current
    // folder, so that one is asked.
    if (!fs::is_directory(where, error))
        where = ".";
    // pathconf gives -1 on failure and also when there is no fixed limit; both fall through to
    // 255.
    const long limit = ::pathconf(where.c_str(), _PC_NAME_MAX);
    if (limit > 0)
        return std::size_t(limit);
#else
    (void)directory;
#endif
    return 255;
}

// Help that was asked for is no error: it goes to stdout, and the 0 ends ParseOptions because it
// is not negative.
int help()
{
    std::fputs(usageText, stdout);
    return 0;
}

int version()
{
    std::printf("bravelko-convert %s\n", BRAVELKO_VERSION);
    return 0;
}

} // namespace

// Settings are filled in as the words come, so they are half done when a status other than -1
// comes back and must not be used then. Fields whose option is absent keep what the caller put in.
int ParseOptions(int argc, char **argv, Settings &s)
{
    // The option seen first, by its long name, so that a conflict can name both sides and a
    // repetition is no conflict.
    std::optional<std::string> formOption;
    std::optional<std::string> loudness;
    bool optionsEnded = false;
    // "--hex --hex" passes, while "--hex --auto" ends with a usage error naming both. Like the two
    // lambdas below, it returns -1 to go on or a status to leave with.
    auto setForm = [&](Form form, const std::string &option) {
        if (formOption && *formOption != option)
            return usageError(*formOption + " und " + option + " schließen einander aus");
        formOption = option;
        s.form = form;
        return -1;
    };
    // The short forms pass the long names, so "-q --quiet" counts as one option given twice.
    auto setLoudness = [&](bool quiet, const std::string &option) {
        if (loudness && *loudness != option)
            return usageError(*loudness + " und " + option + " schließen einander aus");
        loudness = option;
        (quiet ? s.quiet : s.verbose) = true;
        return -1;
    };

    // The length test comes before the sum: "2000" is read and refused as above MaxJobs, "0008"
    // gives 8, and five characters are refused whatever they are. The sum runs on over letters
    // too, but `digits` is false by then and unsigned arithmetic merely wraps.
    auto setJobs = [&](const std::string &n, const char *option) {
        unsigned long value = 0;
        bool digits = !n.empty() && n.size() <= 4;
        for (const char c : n) {
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + unsigned(c - '0');
        }
        if (!digits || value < 1 || value > MaxJobs)
            return usageError(std::string("Option ") + option + " braucht eine Zahl von 1 bis "
                              + std::to_string(MaxJobs) + ", nicht \"" + n + "\"");
        s.jobs = unsigned(value);
        return -1;
    };

    // An option that takes its value from the next word moves `i` on itself, so that the value is
    // not read again as a file or option.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // This test comes before the one for "--", so a second "--" is a file name. An empty word
        // and a lone "-" are files as well.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            s.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // arg[1] exists here, since a lone "-" has already gone to the files.
        if (arg[1] != '-') {
            // Short options, also several after one dash ("-qV").
            for (std::size_t k = 1; k < arg.size(); ++k) {
                int status = -1;
                switch (arg[k]) {
                // Ends at once, so letters after it in the same word are not examined.
                case 'h': return help();
                case 'V': return version();
                case 'q': status = setLoudness(true, "--quiet"); break;
                case 'v': status = setLoudness(false, "--verbose"); break;
                case 'j': {
                    // The count follows, in the same word or as the next.
                    std::string n = arg.substr(k + 1);
                    if (n.empty()) {
                        if (i + 1 >= argc)
                            return usageError("Option -j braucht einen Wert");
                        // The next word is taken whatever it looks like: with "-j -q" the count is
                        // "-q", which setJobs refuses.
                        n = argv[++i];
                    }
                    status = setJobs(n, "-j");
                    // The rest of the word was the count, not further options: "-qj4" sets quiet
                    // and 4 jobs, and the loop must not go on to read '4' as an option.
                    k = arg.size();
                    break;
                }
                default: return usageError("Unbekannte Option -" + std::string(1, arg[k]));
                }
                if (status >= 0)
                    return status;
            }
            continue;
        }
        // "--opt=value" or "--opt value".
        const std::size_t eq = arg.find('=');
        // Split at the first '=', so "--name=a=b" gives the value "a=b". Without one, substr takes
        // the whole word.
        const std::string option = arg.substr(0, eq);
        // Unset and empty differ: "--dir=" has an empty value, whereas "--dir" alone takes the
        // next word.
        std::optional<std::string> value;
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        const bool takesValue = option == "--name" || option == "--dir" || option == "--jobs";
        // A new long option must be added here and to the chain below. Named only here, it would
        // be accepted without any effect.
        const bool known = takesValue || option == "--help" || option == "--version" || option == "--hex"
                           || option == "--binary" || option == "--auto" || option == "--list" || option == "--json"
                           || option == "--quiet" || option == "--verbose" || option == "--skip-existing";
        if (!known)
            return usageError("Unbekannte Option " + option);
        if (!takesValue && value)
            return usageError("Option " + option + " nimmt keinen Wert");
        if (takesValue && !value) {
            if (i + 1 >= argc)
                return usageError("Option " + option + " braucht einen Wert");
            // Taken as it is, even with a leading dash: "--name -x" makes the save name "-x".
            value = argv[++i];
        }
        int status = -1;
        if (option == "--help") {
            return help();
        } else if (option == "--version") {
            return version();
        } else if (option == "--hex") {
            status = setForm(Form::Hex, option);
        } else if (option == "--binary") {
            status = setForm(Form::Binary, option);
        } else if (option == "--auto") {
            status = setForm(Form::Auto, option);
        } else if (option == "--quiet") {
            status = setLoudness(true, option);
        } else if (option == "--verbose") {
            status = setLoudness(false, option);
        } else if (option == "--list") {
            s.list = true;
        } else if (option == "--json") {
            s.json = true;
        } else if (option == "--skip-existing") {
            s.skipExisting = true;
        } else if (option == "--jobs") {
            status = setJobs(*value, "--jobs");
        } else if (option == "--name") {
            // Not checked until after the loop, so the last --name counts and only that one is
            // tested.
            s.saveName = *value;
        } else if (option == "--dir") {
            // nameLimit reads an empty directory as the current folder, so without this test
            // "--dir=" would pass for that.
            if (value->empty())
                return usageError("Option --dir braucht einen Wert");
            s.directory = *value;
        }
        if (status >= 0)
            return status;
    }
    if (s.files.empty())
        return usageError("Keine Datei angegeben");

    // The pictures go into --dir and nowhere else.
    if (s.saveName.empty())
        return usageError("Der Speichername (--name) ist leer");
#if defined(_WIN32)
    // A separator would lead the pictures out of the folder. Windows knows two of them; elsewhere
    // a backslash is an ordinary character of the name.
    if (s.saveName.find_first_of("/\\") != std::string::npos)
#else
    if (s.saveName.find('/') != std::string::npos)
#endif
        return usageError("Der Speichername (--name) darf keinen Ordner enthalten: " + s.saveName
                          + " (den Ordner mit --dir angeben)");
    const std::size_t limit = nameLimit(s.directory);
    // The longest ending, an underscore, ten digits and ".jpg", has 15 bytes. With a limit of 255
    // the save name may thus have 240 bytes, and that is the number the message gives. Bytes
    // count, not letters: an umlaut in UTF-8 takes two.
    const std::size_t longest = s.saveName.size() + std::string_view("_4294967295.jpg").size();
    if (longest > limit)
        return usageError("Der Speichername (--name) ist zu lang: höchstens "
                          + std::to_string(limit - (longest - s.saveName.size())) + " Bytes");
    return -1;
}

} // namespace convert
