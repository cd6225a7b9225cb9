#pragma once
// A file opened for reading only when it is a regular file, without ever
// waiting at the open: a FIFO nobody writes to holds an open() until
// someone opens its other end, a device may never answer. The open asks
// not to wait (O_NONBLOCK), the kind is taken from the descriptor (fstat,
// so it is the kind of the file opened, not of what stood at the name a
// moment before), and reads of a regular file never wait. For files that
// others may have put anywhere: a picture, the journal, a cached
// thumbnail, a recording.

#include <cstddef>
#include <cstdint>
#include <string>

namespace decode {

class RegularFile {
public:
    enum class Links {
        Follow, // a symbolic link at the name is followed (to a regular file)
        Refuse, // a symbolic link at the name is refused (ELOOP)
    };

    RegularFile() = default;
    ~RegularFile() { Close(); }
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    // Opens `path` for reading. False when it can't be opened or is no
    // regular file: Reason() says why.
    bool Open(const std::string &path, Links links = Links::Follow);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    int Descriptor() const { return m_fd; }
    // Gives the descriptor up, open, to the caller.
    int Release();

    // The file's facts when it was opened.
    std::uint64_t Size() const { return m_size; }
    std::int64_t ModifiedMs() const { return m_modifiedMs; } // ms since 1970
    // Which file it is: another file at the same name has another one.
    std::uint64_t Device() const { return m_device; }
    std::uint64_t Inode() const { return m_inode; }

    // Reads up to `size` bytes at `offset` into `into`; fewer only at the
    // end of the file. Returns how many, or -1 with errno the reason.
    long long ReadAt(char *into, std::size_t size, std::uint64_t offset) const;

    // Why the last Open failed: the system's reason in German, or "keine
    // gewöhnliche Datei"; empty after one that worked.
    const std::string &Reason() const { return m_reason; }
    // That failure's error number; 0 when the file was there but no
    // regular file.
    int Error() const { return m_error; }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::int64_t m_modifiedMs = 0;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    int m_error = 0;
    std::string m_reason;
};

} // namespace decode
