#pragma once
// The picture journal: one line per written picture in "Bilder.tsv" beside
// the pictures, for the user to read in a spreadsheet after days of
// unattended capture, when tick stamps say nothing any more.
//
// The file is UTF-8 text, tab-separated, with a header line. Each line is
// appended with a single write() to a file opened for appending, under a
// lock on the file (flock) that the writers (the window and the converter,
// processes and threads) share, so lines never mix, and a crash leaves
// whole lines only; a write that falls short (a full disk) is taken back. A
// last line without its line break (left so by a crash or an editor) is
// left as it is and ended by the next line's write, which begins with the
// missing break; the caller is told (TakeNote). A header that a spreadsheet
// saved with a byte-order mark or with CR LF counts as this program's; the
// lines after it are appended with LF, as always. A journal that can't be written never stops a picture: the caller is
// told once, and the pictures go on.
//
// Only a journal is written into: a file of its own at the journal's name
// (a symbolic link there is not followed) whose first line is a header this
// program writes. A name in a line comes from the recording or the folder,
// which others may choose; so anything else standing at that name (a link
// to another file, another program's file) is refused and left as it is.

#include "decode/files/Verdict.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace decode {

struct JournalEntry {
    std::string fileName;                    // the picture as written (without its folder)
    std::uint64_t size = 0;                  // bytes
    BlockVerdict verdict;                    // verdict, width and height
    std::string source;                      // the capture file or the recording it came from
    std::optional<std::uint64_t> blockStart; // offsets of the block in the source,
    std::optional<std::uint64_t> blockEnd;   // where known ("C" of "CAM_B" .. past "CAM_E")
};

class Journal {
public:
    static constexpr const char *FileName = "Bilder.tsv";

    // The journal of the pictures in `directory` (empty: the current one).
    explicit Journal(std::string directory = {});
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // The folder the journal belongs to; another folder closes the file.
    void SetDirectory(std::string directory);
    const std::string &Directory() const { return m_directory; }
    // The journal file's path.
    std::string Path() const;

    // Appends the entry's line, stamped with the local time now. Returns
    // the message for the user when the line could not be written and the
    // failure is new (the first of a run of failures; after a line that
    // could be written again, the next failure is new again); nothing
    // otherwise. Whether this line was written says Failing(). A line that
    // could not be written is tried once more when `again` is given and
    // says so (it may have given room back).
    std::optional<std::string> Append(const JournalEntry &entry, const std::function<bool()> &again = {});
    // Opens the journal (making it with its header) ahead of its first line,
    // so that it takes its room on the disk before the pictures that follow
    // the one it will list: the same room, in the same order, however long
    // their judging takes. A failure is told by the Append() that follows.
    void Prepare();

    // What the user is to be told of the latest Append besides a failure:
    // that the journal's last line had no line break and one was added
    // before the new line. Empty when there is nothing (again).
    std::optional<std::string> TakeNote();

    // True when the latest Append's line was not written (told or not);
    // false before the first and after SetDirectory.
    bool Failing() const { return m_failing; }
    // True when any Append's line since the journal was made was not
    // written.
    bool HadFailure() const { return m_hadFailure; }

private:
    std::optional<std::string> open();
    // The line appended, or the message why it could not be.
    std::optional<std::string> appendLine(const std::string &line);
    void close();
    std::optional<std::string> fail(std::string message);

    std::string m_directory;
    // A write that fell short (`n` bytes of the line went in): the part
    // taken back; the message.
    std::optional<std::string> shortWrite(long long n, int error);

    int m_fd = -1;
    // Where the file ended after this writer's last line, while no other
    // writer is known to have written since.
    std::optional<long long> m_end;
    std::optional<std::string> m_note;
    bool m_failing = false;
    bool m_hadFailure = false;
};

// The header line, ending in a line break.
std::string JournalHeader();

// The line for an entry written at `when` (local time), ending in a line
// break. The names in it (file, source) are given by JournalEscape, so the
// line always has the header's fields.
std::string JournalLine(const JournalEntry &entry, std::time_t when);

// A name as a journal field: a tab, CR and LF as "\t", "\r" and "\n", a
// backslash as "\\", any other control character and every byte that is
// no part of well-formed UTF-8 as "\xNN" (two upper-case hex digits). The
// rest, UTF-8 text, stays as it is.
std::string JournalEscape(std::string_view text);

// The bytes of a field JournalEscape made. A backslash that begins none of
// its escapes stays as it stands (lines of journals written before names
// were escaped).
std::string JournalUnescape(std::string_view field);

// A journal line read back: its time as written and its entry, the names
// unescaped (JournalUnescape).
struct JournalRecord {
    std::string time; // LocalTimeIso8601's form
    JournalEntry entry;
};

// The record of one line (without its line break). False for a line that
// holds no entry: the header, an empty line, one with too few fields or a
// verdict this program does not write.
bool ParseJournalLine(std::string_view line, JournalRecord &record);

// A journal line's time ("2024-05-01T14:35:02+02:00", or with "Z") as
// seconds since 1970 UTC; false for any other text.
bool ParseJournalTime(std::string_view text, std::int64_t &utcSeconds);

// Local time in ISO 8601 with the offset from UTC: "2024-05-01T14:35:02+02:00".
std::string LocalTimeIso8601(std::time_t when);

} // namespace decode
