#pragma once
// A file while it is being written: it has no name until it is complete,
// so a full disk, a write error or a process that dies leaves nothing
// under its name. The one way this program makes a file that must appear
// whole or not at all: pictures, thumbnails, the film, a restored capture
// file.
//
// Each folder takes the first of these its file system offers, found as
// the steps before it are refused, and remembered for the folder:
// 1. a nameless file (O_TMPFILE), named at the end with linkat() by its
//    descriptor (through /proc/self/fd where the kernel wants a path);
// 2. a file under a temporary name no picture can have
//    (".bravelko-PID-N.tmp", created exclusively, no symbolic link
//    followed, locked while it is written), given its name with link(),
//    then unlinked;
// 3. where hard links are refused (FAT, some network file systems), the
//    temporary moved to its name with renameat2(RENAME_NOREPLACE);
// 4. where even that is refused (FUSE drivers of the older library), the
//    name reserved with an empty file made exclusively, and the temporary
//    moved over it once the name is seen to hold that reservation still.
// None of them replaces a name that is taken. After a kill, 1 leaves
// nothing; 2 and 3 a locked temporary, which a later writer in that folder
// recognises by its exact name form and removes once nobody holds it
// (RemoveLeftover); 4 at most an empty file under the name.
//
// Replace() gives the file a name that may be taken (a thumbnail over its
// older one): the temporary moved over the entry, a symbolic link standing
// there replaced itself, never followed.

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
    // How a folder's files are named at the end, in the order tried.
    enum class Way { Nameless, NamedLink, RenameNoReplace, Reservation };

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
    // Gives the file the name, replacing what stands there (the entry, not
    // what a link there leads to). False with errno when it can't.
    bool Replace(const std::string &fileName);
    void CloseBy(LaterClose *closer) { m_closer = closer; }

    // Drops the file: nothing of it stays.
    void Abandon();

private:
    // The temporary's name given by the folder's way (2 to 4 above).
    bool nameTemporary(const std::string &fileName);
    void closeNamed();
#if defined(_WIN32)
    // Closes the temporary and moves it to the name (over what stands there
    // when `replace`); reopened under its temporary name when that fails.
    bool renameClosed(const std::string &fileName, bool replace);
#endif

    int m_fd = -1;
    std::string m_directory;
    std::string m_tempName; // the temporary name, when the file has one
    std::uint64_t m_size = 0;
    LaterClose *m_closer = nullptr;
};

// Creates the file `path` for a file that stands under its name while it
// grows (the journal, a capture file): made exclusively, never through a
// symbolic link, for reading and writing. Returns its descriptor, or -1
// with errno the system's reason (EEXIST when the name is taken).
int CreateExclusive(const std::string &path);

// Whether a file name is one PendingFile gives its temporary files: exactly
// ".bravelko-<pid>-<n>.tmp".
bool IsTemporaryPictureName(std::string_view fileName);

// Removes the file `name` in `directory` when it is a temporary file of a
// killed writer (one nobody holds locked); leaves any other name alone.
// Called for each name of a folder when the folder view first reads it.
void RemoveLeftover(const std::string &directory, const std::string &name);

namespace detail {
// Tests: make every PendingFile use a temporary name, as on a file system
// without nameless files.
void UseNamedTemporaries(bool on);
// Tests: make hard links fail with EPERM (as on FAT) and renameat2 without
// replacing with EINVAL (as through older FUSE drivers), to reach the ways
// after them; the ways found for folders are forgotten.
void RefuseNamingSteps(bool hardLinks, bool renameNoReplace);
// Tests: the number the next temporary name of this process takes.
unsigned NextTemporaryNumber();
} // namespace detail

} // namespace decode
