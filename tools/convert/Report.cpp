#include "Report.h"

#include "Json.h"
#include "decode/WriteAll.h"
#include "platform/core/SystemReason.h"

#include <cerrno>
#include <csignal>
#include <string_view>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace convert {

bool g_listing = false;
bool g_listClosed = false;

namespace {

// Goes from false to true once and is not reset: it keeps the message below from repeating and
// lets EndOutput() return a failure.
bool g_outputFailed = false;

// Standard output is written with write() from a buffer of its own, not
// through stdio: a write that a signal interrupts (Ctrl+C while a reader
// lets the pipe fill up) is continued where it stopped, where stdio would
// drop what its buffer held. A terminal gets each line at once.
constexpr int outputFd = 1, errorFd = 2;
constexpr std::size_t outputBuffer = 16 * 1024;
std::string g_pending;

bool toTerminal()
{
#if defined(_WIN32)
    static const bool terminal = ::_isatty(outputFd) != 0;
#else
    static const bool terminal = ::isatty(outputFd) != 0;
#endif
    return terminal;
}

void toStandardError(std::string_view text)
{
    // Nothing more can be done when standard error can't be written.
    (void)decode::detail::WriteAll(errorFd, text);
}

// Standard output could not be written (errno tells why): told once,
// unless a listing's reader went away.
void outputFailed()
{
    if (g_outputFailed)
        return;
    g_outputFailed = true;
    if (g_listing) {
        g_listClosed = true;
        return;
    }
    const int reason = errno;
    toStandardError("bravelko-convert: Standardausgabe kann nicht geschrieben werden: " + platform::SystemReason(reason)
                    + "; die Bilder werden weiter geschrieben\n");
}

// What the buffer holds goes out; once standard output has failed, it is
// let go.
void flushOutput()
{
    if (!g_outputFailed && !g_pending.empty() && !decode::detail::WriteAll(outputFd, g_pending))
        outputFailed();
    g_pending.clear();
}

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

// Indexed like byVerdict in TellSummary(), so the order here has to match the order of the counts
// there. The spelling differs from verdictKey(): "hexText" here, "hex-text" there.
const char *const summaryKeys[decode::VerdictCounts::Kinds] = {"picture", "cut", "trailing",
                                                               "hexText", "raw", "notJpeg"};

// Joins the parts that are present with ": ", in the order name, detail, note, hint. A Trailing
// verdict of 640 by 480 with no detail or note and the hint "--auto" ends in "640×480: mit --auto
// umwandeln".
std::string verdictText(const decode::BlockVerdict &v, const char *hint)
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

std::string offsets(const decode::BlockInfo &info)
{
    return "Bytes " + std::to_string(info.start) + "\u2013" + std::to_string(info.end) + ", Nutzdaten "
           + std::to_string(info.payloadLength);
}

// The JSON line of a block, with what every block has.
JsonLine blockLine(const std::string &file, std::uint64_t index, const decode::BlockInfo &info)
{
    JsonLine line("block");
    line.add("recording", file).add("index", index).add("start", info.start).add("end", info.end);
    line.add("payloadLength", info.payloadLength).add("complete", info.complete);
    return line;
}

} // namespace

void say(const std::string &line)
{
    if (g_outputFailed)
        return;
    g_pending += line;
    g_pending += '\n';
    if (toTerminal() || g_pending.size() >= outputBuffer)
        flushOutput();
}

void complain(const std::string &message)
{
    flushOutput();
    toStandardError("bravelko-convert: " + message + "\n");
}

std::string namedOnce(const std::string &file, const std::string &message)
{
    // The space at the end keeps the file "a" from matching a message about "a.txt"; a message
    // without the prefix is kept whole behind the name.
    const std::string prefix = "Datei " + file + " ";
    if (message.compare(0, prefix.size(), prefix) == 0)
        return file + ": " + message.substr(prefix.size());
    return file + ": " + message;
}
std::string count(std::uint64_t n, const char *one, const char *many)
{
    // Zero takes the plural: "0 Blöcke".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void RecordingReport::Incomplete(std::uint64_t index, const decode::BlockInfo &info) const
{
    // JSON is tested first, so quiet does not silence it; quiet in turn wins over list and
    // verbose. With none of the four set, the block leaves no line.
    if (m_settings.json) {
        JsonLine line = blockLine(m_file, index, info);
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

void RecordingReport::Block(std::uint64_t index, const decode::BlockInfo &info, std::uint64_t size,
                            const decode::BlockVerdict &v, const char *hint, const std::string &name,
                            bool existing) const
{
    if (m_settings.json) {
        JsonLine line = blockLine(m_file, index, info);
        line.add("hex", info.hex);
        line.add("size", size).add("verdict", verdictKey(v.verdict));
        if (v.width || v.height)
            line.add("width", std::uint64_t(v.width)).add("height", std::uint64_t(v.height));
        if (v.verdict == decode::Verdict::Trailing)
            line.add("trailing", v.trailing).add("pictures", std::uint64_t(v.pictures));
        if (hint)
            line.add("hint", hint);
        // A listing creates no pictures, so "written" is true only outside one, and only when no
        // existing picture already holds the bytes.
        line.add("file", name).add("written", !m_settings.list && !existing).add("existing", existing);
        say(line.text());
        return;
    }
    if (m_settings.quiet)
        return;
    std::string text = name + " (" + std::to_string(size) + " Bytes, " + verdictText(v, hint);
    if (existing)
        text += ", schon vorhanden";
    text += ")";
    if (m_settings.list)
        text = "  " + offsets(info) + ": " + text;
    say(text);
}

void RecordingReport::Unwritten(std::uint64_t index, const decode::BlockInfo &info, const std::string &message) const
{
    if (!m_settings.json)
        return;
    JsonLine line = blockLine(m_file, index, info);
    line.add("hex", info.hex).add("verdict", "unwritten").add("written", false).add("error", message);
    say(line.text());
}

void RecordingReport::Whole(bool readWhole, std::uint64_t blocks, std::uint64_t incomplete, bool mixed) const
{
    if (m_settings.json) {
        JsonLine line("recording");
        line.add("recording", m_file).add("blocks", blocks).add("incomplete", incomplete);
        line.add("read", readWhole).add("mixed", mixed);
        say(line.text());
        return;
    }
    if (m_settings.quiet)
        return;
    // After a read failure or a stop the unread rest could still hold blocks, so "none found"
    // needs a recording read to its end.
    if (readWhole && blocks == 0)
        say(m_file + ": keine Blöcke gefunden"
            + (incomplete ? " (" + std::to_string(incomplete) + " unvollständig)" : ""));
    if (mixed)
        say(m_file + ": Hex-Text und Rohdaten gemischt: mit --auto umwandeln");
    if (m_settings.verbose && !m_settings.list && blocks)
        say(m_file + ": " + count(blocks, "Block", "Blöcke")
            + (incomplete ? ", " + std::to_string(incomplete) + " unvollständig" : ""));
}

void TellSummary(const Settings &settings, const Totals &totals, int status, int stopSignal)
{
    const decode::VerdictCounts &written = totals.written, &existing = totals.existing;
    if (settings.json) {
        JsonLine line("summary");
        line.add("recordings", totals.recordings).add("blocks", totals.blocks).add("incomplete", totals.incomplete);
        // In a listing these counts stand for blocks judged, not for files, so the JSON line
        // reports 0.
        line.add("written", settings.list ? std::uint64_t(0) : written.Total());
        line.add("existing", existing.Total());
        // Both groups are added per verdict: 3 written and 2 existing pictures give "picture" the
        // value 5.
        for (int k = 0; k < decode::VerdictCounts::Kinds; ++k)
            line.add(summaryKeys[k], written.byVerdict[k] + existing.byVerdict[k]);
        line.add("status", std::uint64_t(status));
        say(line.text());
    } else if (settings.list) {
        decode::VerdictCounts all = written;
        all += existing;
        std::string text = count(totals.blocks, "Block", "Blöcke") + " in "
                           + count(totals.recordings, "Aufnahme", "Aufnahmen");
        // A stopped run may not have reached the blocks, so the text does not claim that there are
        // none.
        if (totals.blocks)
            text += ": " + all.Text();
        else if (totals.recordings && !stopSignal)
            text += ": keine Blöcke gefunden";
        if (totals.incomplete)
            text += "; " + std::to_string(totals.incomplete) + " unvollständig";
        say(text);
    } else {
        // Existing pictures are not among the files counted here. When both blocks of one
        // recording are already there, the line begins "0 Dateien aus 1 Aufnahme geschrieben; 2
        // Blöcke schon vorhanden".
        std::string text = count(written.Total(), "Datei", "Dateien") + " aus "
                           + count(totals.recordings, "Aufnahme", "Aufnahmen") + " geschrieben";
        if (totals.blocks == 0 && totals.recordings && !stopSignal)
            text += ": keine Blöcke gefunden";
        else if (written.Total())
            text += ": " + written.Text();
        if (existing.Total())
            text += "; " + count(existing.Total(), "Block", "Blöcke") + " schon vorhanden: " + existing.Text();
        say(text);
    }
}

int EndOutput(int status, int stopSignal, const volatile std::sig_atomic_t &stop)
{
    // The list of pictures is part of the result: output that could not be
    // written is a failure of its own.
    flushOutput();
    const auto signalName = [](int signal) { return signal == SIGINT ? "Strg+C" : "SIGTERM"; };
    if (stopSignal) {
        complain(std::string("abgebrochen (") + signalName(stopSignal)
                 + "): der Block, der gerade geschrieben wurde, ist verworfen; die Bilder davor sind vollständig");
        return status;
    }
    // Stopped while the last lines were written out: every picture is
    // written and named, and the status tells the stop all the same.
    if (const int late = int(stop)) {
        complain(std::string("abgebrochen (") + signalName(late)
                 + ") nach dem letzten Block: alle Bilder sind geschrieben");
        return 128 + late;
    }
    if (g_outputFailed)
        return StatusFailed;
    return status;
}

} // namespace convert
