// bravelko-convert: turns recordings (hex text or binary, blocks framed by
// "CAM_B" ... "CAM_E") into one JPEG file per block, as the main window's
// conversion does, for any number of files at once, and says for every
// block what it holds.

#include "decode/BlockPipeline.h"
#include "decode/BlockWriter.h"
#include "decode/Journal.h"
#include "decode/Scanner.h"
#include "decode/Stream.h"
#include "decode/Utf8.h"
#include "decode/Verdict.h"
#include "platform/core/Errors.h"
#include "platform/core/SystemReason.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#ifndef BRAVELKO_VERSION
#define BRAVELKO_VERSION "2.1"
#endif

namespace {

namespace fs = std::filesystem;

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
    "Urteile: Bild (ganzes JPEG, Breite×Höhe), abgeschnitten (beginnt als JPEG,\n"
    "bricht aber ab oder ist fehlerhaft), Hex-Text (mit --hex oder --auto\n"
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

constexpr int StatusFailed = 1;
constexpr unsigned long MaxJobs = 1024;
constexpr int StatusUsage = 2;
constexpr int StatusNotAllPictures = 3;

int usageError(const std::string &message)
{
    const std::string_view text(usageText);
    const std::string_view synopsis = text.substr(0, text.find('\n') + 1);
    std::fprintf(stderr, "bravelko-convert: %s\n%.*s\"bravelko-convert --help\" zeigt alle Optionen.\n",
                 message.c_str(), int(synopsis.size()), synopsis.data());
    return StatusUsage;
}

std::string count(std::uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Standard output that can't be written (a closed pipe, a full disk behind
// a redirection) is told once; the pictures are written all the same. A
// listing, which writes nothing else, ends there without a word.
bool g_outputFailed = false;
bool g_listing = false;
bool g_listClosed = false;

// Ctrl+C or SIGTERM: the block being written is dropped, the summary told.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void onStopSignal(int signal)
{
    g_stopSignal = signal;
}

void noteOutput()
{
    if (g_outputFailed || !std::ferror(stdout))
        return;
    g_outputFailed = true;
    if (g_listing) {
        g_listClosed = true;
        return;
    }
    const int reason = errno;
    std::fprintf(stderr,
                 "bravelko-convert: Standardausgabe kann nicht geschrieben werden: %s; "
                 "die Bilder werden weiter geschrieben\n",
                 platform::SystemReason(reason).c_str());
}

void say(const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    noteOutput();
}

// An error on standard error, after what standard output holds so far.
void complain(const std::string &message)
{
    std::fflush(stdout);
    noteOutput();
    std::fprintf(stderr, "bravelko-convert: %s\n", message.c_str());
}

// "Datei NAME kann nicht …" as "NAME: kann nicht …": the file is named once,
// in front, as the other messages name it.
std::string namedOnce(const std::string &file, const std::string &message)
{
    const std::string prefix = "Datei " + file + " ";
    if (message.compare(0, prefix.size(), prefix) == 0)
        return file + ": " + message.substr(prefix.size());
    return file + ": " + message;
}

// --- JSON -------------------------------------------------------------------

// A JSON string. File names are bytes: a byte that is no part of valid UTF-8
// is given as U+FFFD.
std::string json(std::string_view s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            static constexpr char digits[] = "0123456789abcdef";
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 15];
            }
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            const std::size_t n = decode::Utf8SequenceLength(s.substr(i));
            if (n) {
                out.append(s.substr(i, n));
                i += n;
            } else {
                out += "\xEF\xBF\xBD";
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

// Fields of one JSON object, in the order added.
class JsonLine {
public:
    explicit JsonLine(const char *type) { m_text = "{\"type\":" + json(type); }
    JsonLine &add(const char *key, std::string_view value)
    {
        field(key) += json(value);
        return *this;
    }
    JsonLine &add(const char *key, const char *value) { return add(key, std::string_view(value)); }
    JsonLine &add(const char *key, std::uint64_t value)
    {
        field(key) += std::to_string(value);
        return *this;
    }
    JsonLine &add(const char *key, bool value)
    {
        field(key) += value ? "true" : "false";
        return *this;
    }
    std::string text() const { return m_text + "}"; }

private:
    std::string &field(const char *key)
    {
        m_text += ",";
        m_text += json(key);
        m_text += ":";
        return m_text;
    }
    std::string m_text;
};

// --- The picture folder -----------------------------------------------------

// The longest file name the folder takes.
std::size_t nameLimit(const std::string &directory)
{
#if !defined(_WIN32)
    // The folder may not be there yet: ask the nearest one that is.
    fs::path where = directory.empty() ? fs::path(".") : fs::path(directory);
    std::error_code error;
    while (!fs::is_directory(where, error) && where.has_parent_path() && where.parent_path() != where)
        where = where.parent_path();
    if (!fs::is_directory(where, error))
        where = ".";
    const long limit = ::pathconf(where.c_str(), _PC_NAME_MAX);
    if (limit > 0)
        return std::size_t(limit);
#else
    (void)directory;
#endif
    return 255;
}

// --- Counting and telling ---------------------------------------------------

// A stable word for each verdict in the JSON output.
const char *verdictKey(decode::Verdict v)
{
    switch (v) {
    case decode::Verdict::Picture: return "picture";
    case decode::Verdict::Cut: return "cut";
    case decode::Verdict::Trailing: return "trailing";
    case decode::Verdict::HexText: return "hex-text";
    case decode::Verdict::RawBytes: return "raw";
    case decode::Verdict::NotJpeg: break;
    }
    return "not-jpeg";
}

const char *const summaryKeys[decode::VerdictCounts::Kinds] = {"picture", "cut", "trailing",
                                                               "hexText", "raw", "notJpeg"};

enum class Form { Binary, Hex, Auto };

struct Settings {
    Form form = Form::Binary;
    std::string saveName = "Kamera";
    std::string directory;
    bool list = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool skipExisting = false;
    unsigned jobs = 0; // threads judging blocks; 0: one for each core
    std::vector<std::string> files;
};

// A picture that could not be created or written, with the system's reason.
struct WriteFailure {
    std::string message;
};

// One recording's blocks, as they come from the stream: each complete block
// goes through the block writer, piece by piece, and is told.
class Recording : public decode::BlockReceiver {
public:
    Recording(const Settings &settings, std::string file, decode::VerdictCounts &written,
              decode::VerdictCounts &existing, decode::Journal &journal, decode::JudgeWorkers *workers)
        : m_settings(settings),
          m_file(std::move(file)),
          m_written(written),
          m_existing(existing),
          m_writer(writerOptions(settings, journal)),
          m_pipeline(workers)
    {}

    bool Begin(std::uint64_t) override
    {
        // The blocks before wait for their verdicts only while too many
        // are waiting.
        m_pipeline.MakeRoom();
        m_writer.Begin();
        return goOn();
    }

    bool Bytes(std::string_view piece) override
    {
        m_writer.Append(piece);
        return goOn();
    }

    bool Incomplete(const decode::BlockInfo &info) override
    {
        m_writer.Abandon();
        m_pipeline.Push(nullptr, [this, info = Kept(info)](decode::ClosedBlock *) {
            if (g_listClosed)
                return;
            ++m_index;
            ++m_incomplete;
            incomplete(info.info);
        });
        return goOn();
    }

    bool Complete(const decode::BlockInfo &info) override
    {
        m_writer.SetTakenAs(takenAs(info));
        m_pipeline.Push(m_writer.Close(info.payloadHead),
                        [this, info = Kept(info)](decode::ClosedBlock *block) { named(block, info.info); });
        m_pipeline.RunReady();
        return goOn();
    }

    // Before the stream waits for more: the blocks complete so far get
    // their pictures now.
    void Waiting() override { m_pipeline.Drain(); }

    // The blocks complete so far are named and told, in order; a picture
    // among them that can't be written throws WriteFailure, and the blocks
    // after it are dropped.
    void Drain() { m_pipeline.Drain(); }

    // After the last block (or a read failure): the lines about the
    // recording as a whole.
    void Finish(bool readWhole)
    {
        m_writer.Abandon();
        m_pipeline.Drop();
        if (m_settings.json) {
            JsonLine line("recording");
            line.add("recording", m_file).add("blocks", m_blocks).add("incomplete", m_incomplete);
            line.add("read", readWhole).add("mixed", m_mixed);
            say(line.text());
            return;
        }
        if (m_settings.quiet)
            return;
        if (readWhole && m_blocks == 0)
            say(m_file + ": keine Blöcke gefunden"
                + (m_incomplete ? " (" + std::to_string(m_incomplete) + " unvollständig)" : ""));
        if (m_mixed)
            say(m_file + ": Hex-Text und Rohdaten gemischt: mit --auto umwandeln");
        if (m_settings.verbose && !m_settings.list && m_blocks)
            say(m_file + ": " + count(m_blocks, "Block", "Blöcke")
                + (m_incomplete ? ", " + std::to_string(m_incomplete) + " unvollständig" : ""));
    }

    std::uint64_t Blocks() const { return m_blocks; }
    std::uint64_t Incomplete() const { return m_incomplete; }
    bool AllPictures() const { return m_allPictures; }

private:
    // A block's information kept past the call that gave it, without its
    // payload's head
    // (the head is for the verdict only, and the closed block has it).
    struct Kept {
        explicit Kept(const decode::BlockInfo &from) : info(from) { info.payloadHead = {}; }
        decode::BlockInfo info;
    };

    // A complete block, judged: named, written, counted and told.
    void named(decode::ClosedBlock *closed, const decode::BlockInfo &info)
    {
        if (g_listClosed)
            return;
        ++m_index;
        ++m_blocks;
        decode::WrittenBlock block;
        decode::ClosedBlock none;
        try {
            block = m_writer.Name(closed ? *closed : none, decode::BlockPlace{m_file, info.start, info.end});
        } catch (const platform::EFCreateError &e) {
            // The system's reason, unless the message has one of its own.
            const int reason = errno;
            fail(info, m_file + ": " + e.what() + (e.HasReason() ? "" : ": " + platform::SystemReason(reason)));
        } catch (const platform::EWriteError &) {
            const int reason = errno;
            fail(info, m_file + ": Bild aus dem Block bei Byte " + std::to_string(info.start)
                           + " kann nicht geschrieben werden: " + platform::SystemReason(reason));
        }
        if (block.journalMessage)
            complain(*block.journalMessage);

        const decode::BlockVerdict &v = block.verdict;
        const bool jpeg = isJpeg(v.verdict);
        const bool wrongForm = v.verdict == decode::Verdict::HexText || v.verdict == decode::Verdict::RawBytes;
        // The other form met before in this recording: --auto converts both.
        if (wrongForm ? m_jpegSeen : jpeg && m_wrongFormSeen)
            m_mixed = true;
        if (jpeg)
            m_jpegSeen = true;
        if (wrongForm)
            m_wrongFormSeen = true;
        const char *hint = nullptr;
        if (v.verdict == decode::Verdict::HexText)
            hint = m_jpegSeen ? "--auto" : "--hex";
        else if (v.verdict == decode::Verdict::RawBytes)
            hint = m_jpegSeen ? "--auto" : "--binary";

        (block.existing ? m_existing : m_written)[v.verdict] += 1;
        if (v.verdict != decode::Verdict::Picture)
            m_allPictures = false;
        tell(info, block.size, v, hint, block.fileName, block.existing);
    }

    static decode::BlockWriterOptions writerOptions(const Settings &settings, decode::Journal &journal)
    {
        decode::BlockWriterOptions o;
        o.directory = settings.directory;
        o.saveName = settings.saveName;
        o.journal = settings.list ? nullptr : &journal;
        o.nameOnly = settings.list;
        // The pictures compared with are those in the folder before the
        // first recording's first block.
        o.skipExisting = settings.skipExisting;
        return o;
    }

    decode::TakenAs takenAs(const decode::BlockInfo &) const
    {
        return m_settings.form == Form::Binary ? decode::TakenAs::Raw
               : m_settings.form == Form::Hex  ? decode::TakenAs::Hex
                                               : decode::TakenAs::Decided;
    }

    static bool isJpeg(decode::Verdict v)
    {
        return v == decode::Verdict::Picture || v == decode::Verdict::Cut || v == decode::Verdict::Trailing;
    }

    // The stream goes on unless the user stopped the program or the list
    // has nowhere to go.
    static bool goOn() { return g_stopSignal == 0 && !g_listClosed; }

    // A block whose picture could not be written: it has its line like
    // every other block counted, then the recording's conversion ends.
    [[noreturn]] void fail(const decode::BlockInfo &info, const std::string &message)
    {
        if (m_settings.json) {
            JsonLine line = blockLine(info);
            line.add("hex", info.hex).add("verdict", "unwritten").add("written", false).add("error", message);
            say(line.text());
        }
        throw WriteFailure{message};
    }

    static std::string verdictText(const decode::BlockVerdict &v, const char *hint)
    {
        std::string text = decode::VerdictName(v.verdict);
        if (v.verdict == decode::Verdict::Picture || v.verdict == decode::Verdict::Trailing)
            text += " " + std::to_string(v.width) + "\u00D7" + std::to_string(v.height);
        if (const std::string detail = decode::VerdictDetail(v); !detail.empty())
            text += ": " + detail;
        if (!v.note.empty())
            text += ": " + v.note + ", " + std::to_string(v.width) + "\u00D7" + std::to_string(v.height);
        if (hint)
            text += std::string(": mit ") + hint + " umwandeln";
        return text;
    }

    std::string offsets(const decode::BlockInfo &info) const
    {
        return "Bytes " + std::to_string(info.start) + "\u2013" + std::to_string(info.end) + ", Nutzdaten "
               + std::to_string(info.payloadLength);
    }

    // The JSON line of a block, with what every block has.
    JsonLine blockLine(const decode::BlockInfo &info) const
    {
        JsonLine line("block");
        line.add("recording", m_file).add("index", m_index).add("start", info.start).add("end", info.end);
        line.add("payloadLength", info.payloadLength).add("complete", info.complete);
        return line;
    }

    void incomplete(const decode::BlockInfo &info)
    {
        if (m_settings.json) {
            JsonLine line = blockLine(info);
            line.add("verdict", "incomplete").add("written", false);
            say(line.text());
        } else if (m_settings.quiet) {
            return;
        } else if (m_settings.list) {
            say("  " + offsets(info) + ": unvollständig");
        } else if (m_settings.verbose) {
            say(m_file + ": unvollständiger Block übergangen (" + offsets(info) + ")");
        }
    }

    void tell(const decode::BlockInfo &info, std::uint64_t size, const decode::BlockVerdict &v, const char *hint,
              const std::string &name, bool skipped)
    {
        if (m_settings.json) {
            JsonLine line = blockLine(info);
            line.add("hex", info.hex);
            line.add("size", size).add("verdict", verdictKey(v.verdict));
            if (v.width || v.height)
                line.add("width", std::uint64_t(v.width)).add("height", std::uint64_t(v.height));
            if (v.verdict == decode::Verdict::Trailing)
                line.add("trailing", v.trailing).add("pictures", std::uint64_t(v.pictures));
            if (hint)
                line.add("hint", hint);
            line.add("file", name).add("written", !m_settings.list && !skipped).add("existing", skipped);
            say(line.text());
            return;
        }
        if (m_settings.quiet)
            return;
        std::string text = name + " (" + std::to_string(size) + " Bytes, " + verdictText(v, hint);
        if (skipped)
            text += ", schon vorhanden";
        text += ")";
        if (m_settings.list)
            text = "  " + offsets(info) + ": " + text;
        say(text);
    }

    const Settings &m_settings;
    std::string m_file;
    decode::VerdictCounts &m_written;
    decode::VerdictCounts &m_existing;
    decode::BlockWriter m_writer;
    decode::BlockPipeline m_pipeline;
    std::uint64_t m_index = 0;
    std::uint64_t m_blocks = 0;
    std::uint64_t m_incomplete = 0;
    bool m_allPictures = true;
    bool m_jpegSeen = false;
    bool m_wrongFormSeen = false;
    bool m_mixed = false;
};

// --- The command line -------------------------------------------------------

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

// Returns the exit status for a usage error, or -1 to go on; 0 after
// --help or --version.
int parse(int argc, char **argv, Settings &s)
{
    std::optional<std::string> formOption;
    std::optional<std::string> loudness;
    bool optionsEnded = false;
    auto setForm = [&](Form form, const std::string &option) {
        if (formOption && *formOption != option)
            return usageError(*formOption + " und " + option + " schließen einander aus");
        formOption = option;
        s.form = form;
        return -1;
    };
    auto setLoudness = [&](bool quiet, const std::string &option) {
        if (loudness && *loudness != option)
            return usageError(*loudness + " und " + option + " schließen einander aus");
        loudness = option;
        (quiet ? s.quiet : s.verbose) = true;
        return -1;
    };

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

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            s.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] != '-') {
            // Short options, also several after one dash ("-qV").
            for (std::size_t k = 1; k < arg.size(); ++k) {
                int status = -1;
                switch (arg[k]) {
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
                        n = argv[++i];
                    }
                    status = setJobs(n, "-j");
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
        const std::string option = arg.substr(0, eq);
        std::optional<std::string> value;
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        const bool takesValue = option == "--name" || option == "--dir" || option == "--jobs";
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
            s.saveName = *value;
        } else if (option == "--dir") {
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
    if (s.saveName.find_first_of("/\\") != std::string::npos)
#else
    if (s.saveName.find('/') != std::string::npos)
#endif
        return usageError("Der Speichername (--name) darf keinen Ordner enthalten: " + s.saveName
                          + " (den Ordner mit --dir angeben)");
    const std::size_t limit = nameLimit(s.directory);
    const std::size_t longest = s.saveName.size() + std::string_view("_4294967295.jpg").size();
    if (longest > limit)
        return usageError("Der Speichername (--name) ist zu lang: höchstens "
                          + std::to_string(limit - (longest - s.saveName.size())) + " Bytes");
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
#if defined(SIGPIPE)
    // A reader that goes away (`… | head`) ends the list, not the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Settings settings;
    if (const int status = parse(argc, argv, settings); status >= 0)
        return status;
    g_listing = settings.list && !settings.json;
#if defined(_WIN32)
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#else
    // Without SA_RESTART: a read that waits on a pipe ends with EINTR.
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
#endif

    // The picture folder is made when it is not there yet.
    if (!settings.directory.empty() && !settings.list) {
        std::error_code error;
        fs::create_directories(settings.directory, error);
        if (error && !fs::is_directory(settings.directory)) {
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
    decode::VerdictCounts written, existing;
    std::uint64_t recordingsRead = 0, blocks = 0, incomplete = 0;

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
        Recording recording(settings, file, written, existing, journal, workers ? &*workers : nullptr);
        if (settings.list && !settings.json && !settings.quiet)
            say(file + ":");
        bool readWhole = false; // to its end
        try {
            std::exception_ptr streamError;
            try {
                readWhole = !decode::StreamBlocks(file, options, recording).stopped;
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
        } catch (const platform::EFOpenError &) {
            const int reason = errno;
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
            // converted all the same.
            complain(e.message);
            failed = true;
        } catch (const platform::EPlatformError &e) {
            complain(namedOnce(file, e.what()));
            failed = true;
        } catch (const std::bad_alloc &) {
            complain(file + ": nicht genug Speicher für diese Datei");
            failed = true;
        }
        // Opened and (at least in part) read.
        ++recordingsRead;
        recording.Finish(readWhole);
        blocks += recording.Blocks();
        incomplete += recording.Incomplete();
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
    if (g_stopSignal)
        status = 128 + int(g_stopSignal);
    if (settings.json) {
        JsonLine line("summary");
        line.add("recordings", recordingsRead).add("blocks", blocks).add("incomplete", incomplete);
        line.add("written", settings.list ? std::uint64_t(0) : written.Total());
        line.add("existing", existing.Total());
        for (int k = 0; k < decode::VerdictCounts::Kinds; ++k)
            line.add(summaryKeys[k], written.byVerdict[k] + existing.byVerdict[k]);
        line.add("status", std::uint64_t(status));
        say(line.text());
    } else if (settings.list) {
        decode::VerdictCounts all = written;
        all += existing;
        std::string text = count(blocks, "Block", "Blöcke") + " in " + count(recordingsRead, "Aufnahme", "Aufnahmen");
        if (blocks)
            text += ": " + all.Text();
        else if (recordingsRead && !g_stopSignal)
            text += ": keine Blöcke gefunden";
        if (incomplete)
            text += "; " + std::to_string(incomplete) + " unvollständig";
        say(text);
    } else {
        std::string text = count(written.Total(), "Datei", "Dateien") + " aus "
                           + count(recordingsRead, "Aufnahme", "Aufnahmen") + " geschrieben";
        if (blocks == 0 && recordingsRead && !g_stopSignal)
            text += ": keine Blöcke gefunden";
        else if (written.Total())
            text += ": " + written.Text();
        if (existing.Total())
            text += "; " + count(existing.Total(), "Block", "Blöcke") + " schon vorhanden: " + existing.Text();
        say(text);
    }

    // The list of pictures is part of the result: output that could not be
    // written is a failure of its own.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        noteOutput();
        if (!g_outputFailed) {
            g_outputFailed = true;
            std::fprintf(stderr, "bravelko-convert: Standardausgabe kann nicht geschrieben werden\n");
        }
    }
    if (g_stopSignal)
        complain(std::string("abgebrochen (") + (g_stopSignal == SIGINT ? "Strg+C" : "SIGTERM")
                 + "): der Block, der gerade geschrieben wurde, ist verworfen; die Bilder davor sind vollständig");
    if (g_outputFailed && !g_stopSignal)
        return StatusFailed;
    return status;
}
