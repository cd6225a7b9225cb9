#pragma once
// The pictures of a picture folder with what the journal "Bilder.tsv" says
// of each: the overview's rows and the time-lapse film's frames. A picture
// the journal has no line for is there too, with its file's time. Qt Core
// only.

#include "decode/files/Journal.h"

#include <QDateTime>
#include <QHash>
#include <QString>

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

class PictureIndex {
public:
    explicit PictureIndex(QString folder);

    const QString &Folder() const { return m_folder; }

    // Reads what is new in the folder and the journal and returns every
    // picture there now, oldest first. A picture with a journal line is
    // not looked at (the line has its time and size); one without is,
    // once (a picture file is written once, complete). The journal is read
    // on from where the last call stopped.
    std::vector<PictureInfo> Scan();

    // Whether a file name is taken for a picture: *.jpg, *.jpeg.
    static bool IsPictureName(const QString &name);

private:
    void readJournal();

    struct FileFacts {
        qint64 size = 0;
        qint64 modifiedMs = 0;
    };
    QString m_folder;
    QHash<QString, FileFacts> m_files;
    QHash<QString, decode::JournalRecord> m_records;
    QHash<QString, qint64> m_takenMs; // the records' times
    QHash<QString, qint64> m_sequence;
    qint64 m_lines = 0;
    qint64 m_journalRead = 0; // bytes of the journal read
    qint64 m_journalId = -1;  // the journal file's identity (inode) when read
};
