#pragma once
// A picture file while it is being written: it has no name until it is
// complete, so a full disk, a write error or a process that dies leaves
// nothing under a picture's name.
//
// On Linux it is a nameless file in the picture folder (O_TMPFILE), named
// at the end with linkat() by its descriptor (through /proc/self/fd where
// the kernel wants a path); linking never replaces a name that is taken.
// Where the file system has no nameless files, it is a file under a
// temporary name no picture can have (".bravelko-PID-N.tmp", created
// exclusively, no symbolic link followed), locked while it is written and
// given its name with link(), then unlinked. A temporary file left by a
// process that was killed is recognised by its name and removed by a later
// writer in that folder (RemoveLeftover); one that another process still
// holds locked is left alone.

#include <cstdint>
#include <string>
#include <string_view>

namespace decode {

// Takes the descriptors of files that have their names, to close them
// elsewhere: the thread that names the pictures is spared a system call
// each.
class LaterClose {
public:
    virtual void CloseLater(int fd) = 0;

protected:
    ~LaterClose() = default;
};

class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Abandon(); }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Makes the file in `directory` (empty: the current folder). False when
    // it can't be made; errno tells why.
    bool Create(const std::string &directory);
    bool IsOpen() const { return m_fd >= 0; }

    // Appends all the bytes, or returns false (errno tells why).
    bool Write(std::string_view bytes);

    // For reading back what was written (pread).
    int Descriptor() const { return m_fd; }
    std::uint64_t Size() const { return m_size; }

    // Gives the file the name (a path). False when it can't: errno EEXIST
    // when the name is taken (nothing is replaced), another reason else.
    // After success the file is closed (by the closer given to CloseBy(),
    // when there is one).
    bool Link(const std::string &fileName);
    void CloseBy(LaterClose *closer) { m_closer = closer; }

    // Drops the file: nothing of it stays.
    void Abandon();

private:
    int m_fd = -1;
    std::string m_tempName; // the temporary name, when the file has one
    std::uint64_t m_size = 0;
    LaterClose *m_closer = nullptr;
};

// Whether a file name is one PendingFile gives its temporary files.
bool IsTemporaryPictureName(std::string_view fileName);

// Removes the file `name` in `directory` when it is a temporary file of a
// killed writer (one nobody holds locked); leaves any other name alone.
// Called for each name of a folder when the folder view first reads it.
void RemoveLeftover(const std::string &directory, const std::string &name);

namespace detail {
// Tests: make every PendingFile use a temporary name, as on a file system
// without nameless files.
void UseNamedTemporaries(bool on);
} // namespace detail

} // namespace decode
