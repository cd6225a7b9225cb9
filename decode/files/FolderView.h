#pragma once
// The picture folders as this program sees them: one view for the whole
// process, which the window's conversion, the live capture and the
// converter all ask.
//
// For each folder and save name it holds the stamps its pictures have
// taken, read from the folder and then kept up to date with the names this
// program gives, so that finding the next free name costs the same however
// many pictures the folder holds. Its memory does not grow with the folder:
// the stamps are held as runs, from where the first search starts on, up to
// a bound (FolderViewBounds); a search that goes past them reads the folder
// again from there, keeping the names this process gave or reserved. A
// name taken meanwhile by another program is found as the link fails; a
// folder emptied meanwhile is found as the name the search starts from is
// no longer there, and read again. A name freed anywhere else is passed
// over, as if still taken.
//
// For a conversion that writes no block twice it also keeps the pictures
// found in the folder when they were first asked for: regular files only (a
// symbolic link is never taken for a picture), compared with a block only
// when their size is the block's, each read for its hash at most once, so
// the cost stays linear in the folder's size. A folder of more pictures
// than the bound is held as a filter of the sizes it has; a block whose size
// passes it reads the folder again for the pictures of its size that were
// there unchanged at the first reading and are not claimed yet, so the
// result is the same, with a reading of the folder for each such size.

#include <cstddef>
#include <cstdint>
#include <string>

namespace decode {

class PendingFile;
struct PictureName;

// A record of the stamps a caller's names took, from where its searches
// started to the last name it got: a search that starts among them needn't
// ask the folder whether the stamp it starts from is still taken (a folder
// emptied while one caller writes is found by the next caller; until then
// its pictures get later stamps than they could).
struct GivenStamps {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool any = false;
};

// The bytes written for a block so far, for reading back.
struct BlockContent {
    int fd = -1; // read with pread
    std::uint64_t size = 0;
};

// What the view holds at most for one folder and save name: runs of
// stamps, and pictures kept to be claimed (about 48 and 16 bytes each).
struct FolderViewBounds {
    std::size_t stampRuns = std::size_t(1) << 16;
    std::size_t pictures = std::size_t(1) << 18;
};

// Sets the bounds (for tests, whose folders are small); returns the ones
// before. The results are the same whatever the bounds.
FolderViewBounds SetFolderViewBounds(FolderViewBounds bounds);

// The folder the pictures of a name go into, a folder of the save name's
// own included, as the system is to find it: resolved against the name's
// base (see PictureName); "." for the current folder. Their nameless files
// are made there, so that linking stays within one file system.
std::string PictureFolderPath(const PictureName &name);

// Gives the file the first free name from name.stamp on and returns it (as
// PictureName::FileName() writes it). `given`, when given, is the caller's
// record of the stamps its names took, and is brought up to date. Throws
// platform::EFCreateError when the file can't be linked (its Error(), and
// errno, the system's reason; when every stamp of the save name is taken, the message
// says so).
std::string LinkUnderFreeName(PendingFile &file, const PictureName &name, GivenStamps *given = nullptr);

// The name the next picture would get, taken as if written: what a listing
// tells without writing. Throws as LinkUnderFreeName() when every stamp is
// taken.
std::string ReserveFreeName(const PictureName &name);

// The pictures of the name's save name that are in its folder now are kept
// to be claimed (once per folder and save name: later calls keep what the
// first one found).
void KeepExistingPictures(const PictureName &name);

// A picture kept by KeepExistingPictures() that holds exactly the block's
// bytes and has not been claimed yet; it is claimed, and its name returned.
// Empty when there is none.
std::string ClaimExistingPicture(const PictureName &name, const BlockContent &block);

} // namespace decode
