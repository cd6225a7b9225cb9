/*
 * Turns what happens to blocks and recordings into lines on standard output, as German text or as
 * JSON objects. The report functions choose the format from the settings, build the line and hand
 * it to say(), which checks the stream after the write. The first output failure is latched in
 * file-wide flags, so it is told at most once and can still decide the exit status. EndOutput()
 * belongs after the last line, since a buffered write may fail as late as the final flush.
 */
#include "Report.h"

#include "Json.h"
#include "platform/core/SystemReason.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace convert {

bool g_listing = false;
bool g_listClosed = false;

namespace {

// Goes from false to true once and is not reset: it keeps the message below from repeating and
// lets EndOutput() return a failure.
bool g_outputFailed = false;

void noteOutput()
{
    // The error flag of stdout stays set after a failure, so without the first test each later
    // line would complain again.
    if (g_outputFailed || !std::ferror(stdout))
        return;
    g_outputFailed = true;
    // No message for a listing: main sees g_listClosed before its next recording, leaves the loop
    // and returns a failure.
    if (g_listing) {
        g_listClosed = true;
        return;
    }
    // Read before SystemReason and fprintf run, as they may change errno.
    const int reason = errno;
    std::fprintf(stderr,
                 "bravelko-convert: Standardausgabe kann nicht geschrieben werden: %s; "
                 "die Bilder werden weiter geschrieben\n",
                 platform::SystemReason(reason).c_str());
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
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    noteOutput();
}

void complain(const std::string &message)
{
    std::fflush(stdout);
    noteOutput();
    std::fprintf(stderr, "bravelko-convert: %s\n", message.c_str());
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

int EndOutput(int status, int stopSignal)
{
    // The list of pictures is part of the result: output that could not be
    // written is a failure of its own.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        noteOutput();
        // noteOutput() goes by the stream's error flag. If fflush failed without that flag set,
        // the latch is still open and the message comes from here, without a reason.
        if (!g_outputFailed) {
            g_outputFailed = true;
            std::fprintf(stderr, "bravelko-convert: Standardausgabe kann nicht geschrieben werden\n");
        }
    }
    if (stopSignal)
        complain(std::string("abgebrochen (") + (stopSignal == SIGINT ? "Strg+C" : "SIGTERM")
                 + "): der Block, der gerade geschrieben wurde, ist verworfen; die Bilder davor sind vollständig");
    // After a stop the status stays 128 plus the signal, as main set it (130 for SIGINT, which is
    // 2), even when output failed.
    if (g_outputFailed && !stopSignal)
        return StatusFailed;
    return status;
}

} // namespace convert
