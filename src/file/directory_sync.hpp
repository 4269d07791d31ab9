// Putting a directory's entries on disk: a file made in it, renamed over
// another or removed from it is on disk only once the directory is, however
// often the file itself is synced. A directory that may be written but not
// read (a drop box) cannot be opened to be synced: then the whole file system
// that holds it is synced, through a file open on that file system, which
// puts the entries on disk as well.
//
// Calling sequence, once a file in the directory open on `dir` is made,
// renamed or removed (journal.hpp, renamed.hpp, and replace.hpp for the file
// that create mode made):
//   sync_directory(dir, fd, "write passwd file pw");
// where `fd` is open on a file of the same file system (the file made, or
// the password file beside it).
//
// A failure throws, as the I/O functions do (base/io.hpp), "Could not <doing>:
// <error>", `doing` being what the sync completes ("write passwd file pw",
// "remove journal j"); it leaves the change in the directory made, but
// perhaps not yet on disk, and nothing open.
#pragma once

#include <string_view>

namespace quillet {

// Puts the entries of the directory open on `dir` on disk (an O_PATH
// descriptor will do: the directory is opened again through it, as "."; with
// AT_FDCWD, the working directory); through the file system of the file open
// on `fd` where it cannot be opened for reading.
void sync_directory(int dir, int fd, std::string_view doing);

}  // namespace quillet
