#pragma once
// The pictures of a picture folder with what the journal "Bilder.tsv" says
// of each: the overview's rows and the time-lapse film's frames. A picture
// the journal has no line for is there too, with its file's time. Qt Core
// only.

#include "decode/files/Journal.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PictureInfo {
    QString fileName;       // in the folder
    qint64 takenMs = 0;     // the journal line's time, else the file's modification time (ms since 1970)
    qint64 size = 0;        // bytes: the journal's, else the file's
    qint64 modified = -1;   // the file's modification time, seconds since 1970 (-1: not looked at)
    bool journaled = false; // the journal has a line for it (entry, journalTime)
    qint64 sequence = -1;   // that line's place in the journal
    QString journalTime;    // the line's time as written
    decode::JournalEntry entry;

    QDateTime Time() const { return QDateTime::fromMSecsSinceEpoch(takenMs); }
    bool Whole() const { return journaled && entry.verdict.verdict == decode::Verdict::Picture; }
    // The verdict's name; "ohne Journal" without a line.
    QString VerdictText() const;
};

// Oldest first: by time, pictures of one second in the journal's order,
// then by name.
bool TakenBefore(const PictureInfo &a, const PictureInfo &b);

// The journal is read in pieces from where the last reading stopped, so
// its size costs no memory: only the lines of pictures in the folder are
// kept. The folder is listed first, then the journal is read on; a line of
// a picture that is not in the folder is no picture's row (its picture was
// removed, or is not there yet). Pictures are written before their lines,
// so such a line matters only when its picture comes after the listing
// (written between the listing and the reading; or, in odd cases, put into
// the folder after its line): the latest WaitingLines of them wait for
// their pictures, older ones are let go. A picture whose line was let go
// shows its file's time and size, as one without a line. The journal is
// never read twice for this, only when another file stands at its name.
class PictureIndex {
public:
    explicit PictureIndex(QString folder);

    const QString &Folder() const { return m_folder; }

    // Reads what is new in the folder and the journal and returns every
    // picture there now, oldest first. A picture with a journal line is
    // not looked at (the line has its time and size); one without is,
    // once (a picture file is written once, complete). Only regular files
    // (or links to them) are pictures; no file is opened but the journal,
    // and that only when it is a regular file, and never waiting (a FIFO
    // under the journal's name is no journal).
    std::vector<PictureInfo> Scan();

    // Whether a file name is taken for a picture: *.jpg, *.jpeg.
    static bool IsPictureName(const QString &name);

    // Lines of pictures not in the folder held at most, waiting for them.
    static constexpr qsizetype WaitingLines = 1024;
    // A line longer than this is no journal line; it is passed over.
    static constexpr std::size_t MaxLineBytes = 64 * 1024;

    // Journal lines held now: those of pictures in the folder, and those
    // waiting for their pictures.
    qsizetype MatchedLines() const { return m_lines.size(); }
    qsizetype WaitingLineCount() const { return m_waiting.size(); }

private:
    struct Line {
        decode::JournalRecord record;
        qint64 takenMs = 0;
        qint64 sequence = 0; // its place in the journal
    };
    struct FileFacts {
        qint64 size = 0;
        qint64 modifiedMs = 0;
    };

    void readJournal(const QSet<QString> &present);
    void take(std::string_view text, const QSet<QString> &present);
    void wait(const QString &name, Line line);
    void forget();

    QString m_folder;
    QHash<QString, FileFacts> m_files;
    QHash<QString, Line> m_lines;                          // of pictures in the folder
    QHash<QString, Line> m_waiting;                        // of pictures not in it when read
    std::deque<std::pair<QString, qint64>> m_waitingOrder; // oldest first: name, sequence
    qint64 m_lineCount = 0;
    std::string m_partial;    // the start of a line not ended yet
    bool m_passing = false;   // in a line too long, passed over up to its end
    bool m_firstLine = true;  // the next line is the journal's first
    qint64 m_journalRead = 0; // bytes of the journal read
    // The journal file's identity when read: another file at its name is
    // read from its start.
    quint64 m_journalDevice = 0;
    quint64 m_journalInode = 0;
    bool m_journalKnown = false;
};
