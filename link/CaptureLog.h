#pragma once
// The capture files of the link window: the file of the current connection,
// and those of ended connections that still hold bytes back because the
// disk was full. These stay open and are retried (RetryUnfinished(), which
// the link window calls once a second while any wait) until everything is
// written; at the application's end they get a last try.

#include "link/CaptureFile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CaptureLog {
public:
    CaptureLog();

    // Begins the file of a new connection (CaptureFile::Create).
    void Begin(std::uint32_t stamp);
    // The connection was not made: its file goes, as nothing was written.
    void Discard();
    // Writes to the current file (an empty call retries what it holds
    // back). Returns false when the disk did not take everything; true
    // also without a file. A file that has the largest size its file
    // system allows (FAT: 4 GiB) is completed, and the capture goes on in
    // a new file, named as at a connect (Notice() tells of it).
    bool Append(const QByteArray &bytes);
    // What the user is to be told of a new file begun for a full one, once;
    // empty when nothing.
    QString TakeNotice() { return std::exchange(m_notice, QString()); }
    // Where the connection's bytes `start` to `end` stand in the current
    // file; none when they are not all there (some in a full file before
    // it, or dropped while the disk was full).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> FilePlace(std::uint64_t start, std::uint64_t end) const;
    // The connection ends: its file is completed and closed. Returns false
    // when the disk still holds bytes back; the file is then completed
    // once there is room, by RetryUnfinished().
    bool End();
    // Tries the files of ended connections again; each one that took all
    // it held back is completed and closed. Returns whether any still wait
    // for room.
    bool RetryUnfinished();

    // The system's error number of the current file's last short write.
    int LastError() const { return m_current ? m_current->LastError() : 0; }
    // The current file has gone with its folder (CaptureFile::Lost), and
    // its mend (CaptureFile::Restore); the folder it was begun in.
    bool Lost() const { return m_current && m_current->Lost(); }
    bool Restore(QString &reason) { return !m_current || m_current->Restore(reason); }
    QString Folder() const { return m_current ? m_current->Folder() : QString(); }
    qint64 Written() const { return m_current ? m_current->Written() : 0; }

    // A file of a current connection is open.
    bool IsOpen() const { return m_current != nullptr; }
    // The name of the file begun last, also after its connection ended.
    const QString &FileName() const { return m_fileName; }
    // Files of ended connections that still wait for room.
    std::size_t UnfinishedCount() const { return m_unfinished.size(); }

private:
    void closeAll();
    // The current file is full: the next one is begun.
    void continueInNewFile();
    // Tells when the current file begins or ends dropping bytes.
    void noteDropping();

    std::unique_ptr<CaptureFile> m_current;
    QString m_fileName;
    QString m_notice;
    bool m_fullTold = false;
    bool m_droppingTold = false;
    quint64 m_base = 0;
    std::vector<std::unique_ptr<CaptureFile>> m_unfinished;
    // The context of the application's end, which closes every file.
    QObject m_quitWatch;
};
