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
//   if (!sync_directory(dir, fd)) { ...fail, naming errno... }
// where `fd` is open on a file of the same file system (the file made, or
// the password file beside it).
//
// A failure leaves the change in the directory made, but perhaps not yet on
// disk; nothing is left open.
#pragma once

namespace quillet {

// Puts the entries of the directory open on `dir` on disk (an O_PATH
// descriptor will do: the directory is opened again through it, as "."; with
// AT_FDCWD, the working directory); through the file system of the file open
// on `fd` where it cannot be opened for reading. False, with errno set, when
// the system refuses.
bool sync_directory(int dir, int fd);

}  // namespace quillet
