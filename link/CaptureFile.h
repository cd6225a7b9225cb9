#pragma once
// The capture file of one connection: every byte received, in order of
// arrival, nothing added. Each write goes straight to the operating system,
// so a crash or a killed process loses nothing already received. A write
// that falls short (a full disk) keeps the bytes not written; they go out
// first at the next write, so the file stays complete and in order. Of
// bytes waiting for room, at most HeldBackBound are kept: what comes
// beyond is dropped from the file (a gap, noted with its place), so that a
// disk that stays full costs no unbounded memory.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CaptureFile {
public:
    // The name for a tick stamp: "Mitschnitt_COM_" + stamp + ".txt".
    static QString NameFor(std::uint32_t stamp);

    // Creates a new file in the work folder (platform::WorkFolder(), by its
    // path), never replacing one:
    // while the name for the stamp is taken, the stamp goes up by one.
    // Throws an error of the kind of platform::EFCreateError, with the
    // system's reason on a line of its own, when the file can't be created.
    static std::unique_ptr<CaptureFile> Create(std::uint32_t stamp);

    ~CaptureFile();

    const QString &FileName() const { return m_name; }

    // Writes the bytes held back so far, then these. Returns true when
    // the system took everything; otherwise the rest is held back.
    // An empty call retries what is held back.
    bool Append(const QByteArray &bytes);

    // Tries the held-back bytes a last time and closes. Returns true when
    // the file is complete.
    bool Close();

    // Closes and removes the file when nothing was ever written to it.
    void CloseAndRemoveIfEmpty();

    // The system's error number of the last write that fell short.
    int LastError() const { return m_lastError; }
    // The last write fell short because the file has the largest size its
    // file system allows (4 GiB less one byte on FAT): no room will ever
    // come for it. A limit of the process's own (RLIMIT_FSIZE) is not that.
    bool AtLargestSize() const { return m_atLargest; }
    // The bytes held back, given up to the caller (for the next file).
    QByteArray TakeHeldBack()
    {
        m_streamed -= m_heldBack.size();
        return std::exchange(m_heldBack, QByteArray());
    }

    // Tests: the file system's largest file, as if it allowed no more than
    // `bytes` (0: as the system has it).
    static void SetLargestSizeForTests(qint64 bytes);

    // The most bytes kept while they wait for room.
    static constexpr qint64 HeldBackBound = qint64(256) << 20;
    // Tests: another bound (0: HeldBackBound).
    static void SetHeldBackBoundForTests(qint64 bytes);
    // The bound in force.
    static qint64 Bound();
    // Bytes are being dropped: more than the bound wait for room. Ends when
    // everything held back is written.
    bool Dropping() const { return m_dropping; }
    // The last gap: where it begins in the file, and how long it is.
    qint64 GapAt() const;
    qint64 GapLength() const { return m_gaps.empty() ? 0 : m_gaps.back().length; }
    // Bytes this file was given (written, held back or dropped).
    qint64 Streamed() const { return m_streamed; }
    // Where the bytes `start` to `end` of those given to this file stand in
    // it; none when part of them was dropped.
    std::optional<std::pair<qint64, qint64>> FilePlace(qint64 start, qint64 end) const;

    // The folder the file was created in (absolute), as it was then.
    const QString &Folder() const { return m_folder; }
    // The file has gone from its folder, or its folder from its path (a
    // folder removed, perhaps made anew under the same path): what is
    // written goes into nothing.
    bool Lost() const;
    // Makes the folder again where it is missing (its parent must still be
    // there) and writes the file anew under its name with every byte it
    // held, read from the open file; goes on writing there. Returns false,
    // with the system's reason, when the folder or the file can't be made.
    bool Restore(QString &reason);
    // Bytes the file holds (written so far).
    qint64 Written() const { return m_written; }

private:
    CaptureFile(const QString &folder, const QString &name);
    // Remembers the folder and the file's identity.
    void noteIdentity();
    // Opens m_path as a new file: created exclusively, no link followed.
    bool openNew();
    // Writes what is held back; true when nothing is left.
    bool writeHeldBack();

    QString m_name;
    QString m_path; // where the file stands (its folder's path and name)
    QFile m_file;
    QByteArray m_heldBack;
    // Bytes dropped while the bound was full: where among those given.
    struct Gap {
        qint64 at = 0;
        qint64 length = 0;
    };
    std::vector<Gap> m_gaps;
    qint64 m_streamed = 0;
    bool m_dropping = false;
    qint64 m_written = 0;
    int m_lastError = 0;
    bool m_atLargest = false;
    QString m_folder;
    // The folder's device and inode, when known.
    bool m_identityKnown = false;
    quint64 m_folderDevice = 0;
    quint64 m_folderInode = 0;
};
