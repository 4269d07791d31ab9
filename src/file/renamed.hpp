// Replacing the password file by a new one renamed over its name: readers
// that open the file by name see the old content or the new, whole, never a
// mix. replace_way.hpp chooses this way (choose_way) for a change that moves
// bytes that stay, where nothing known beforehand stops a rename
// (can_rename); this unit finds the reasons that show only while the new file
// is made, and says so by returning false: the caller then goes in place.
//
// The steps, the file locked and the signals held until the process ends,
// every one of them through the descriptor of the directory that holds the
// locked file (pw.at: located.hpp), never by a path:
//   1. make: the new file is made in that directory (symbolic links were
//      followed when it was found: a link stays a link), without a name
//      (O_TMPFILE; where the file system cannot, exclusively under the
//      unfinished name below), mode 0600, given the old file's chattr flags
//      (+A +d +S +s +u ...: FS_IOC_GETFLAGS, FS_IOC_SETFLAGS), owner and
//      group; then the new content is written;
//   2. copy the metadata: it is given the old file's ACLs and other
//      extended attributes (the SELinux label among them) and mode, which a
//      write would undo (file_metadata.hpp);
//   3. commit: it is synced, given the unfinished name, ".<name>.quillet-new"
//      (for a name too long for that, ".quillet-new-<inode>", the inode of
//      the locked file), the name is checked to be still the locked file
//      (fstatat without following a link: its device and inode), it is
//      renamed over it, and the directory is synced; then the file is
//      closed, which lets the lock go.
// Every refusal of step 1 comes before a byte of content is written; those of
// steps 2 and 3 can only come after it.
// A run killed before the rename leaves at most the unfinished name, which
// the next run removes under the lock before anything else
// (remove_unfinished).
#pragma once

#include <sys/stat.h>

#include "file/change.hpp"
#include "file/passwd_file.hpp"

namespace quillet {

class TempFile;

// Replaces the locked file `pw`, named `file`, by one holding `next`, and
// returns true. Returns false, having changed nothing that any reader sees
// (the new file is gone), where a rename would lose something that only
// making the new file shows: the run may not make a file in the directory
// (step 1), it cannot give the new file the old one's chattr flags, owner or
// group (step 1, before the content), its attributes or mode (step 2), the
// rename is refused with EBUSY, or the name in the directory is no longer the
// locked file (step 3: swapped since; the change then goes in place, into the
// locked file, and what the name leads to now is not touched). The reasons
// known before (hard links, mounts, attributes that cannot be read) are
// can_rename's: call this only where choose_way chose a rename. Other
// failures throw "Could not write passwd file <file>: <error>"; before the
// rename they leave the old file as it was and no new file, after it (the
// directory's sync) the new content in place.
bool replace_by_rename(OpenFile& pw, const char* file, const Content& next);
// The same with the temporary file `tmp` that holds the `size` bytes of the
// new content, its holes not yet copied (tempfile.hpp): the new file is
// written from it and, for the holes, straight from the file.
bool replace_by_rename(OpenFile& pw, const char* file, const TempFile& tmp, off_t size);

// Removes the unfinished name beside the file found at `at` (of status
// `st`), if a run that was killed left it; the caller holds the lock. Never
// fails.
void remove_unfinished(const Located& at, const struct stat& st);

}  // namespace quillet
