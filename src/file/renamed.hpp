// Replacing the password file by a new one renamed over its name: readers
// that open the file by name see the old content or the new, whole, never a
// mix. replace.hpp chooses this way for a change that moves bytes that stay.
//
// The steps, the file locked and the signals held until the process ends,
// every one of them through the descriptor of the directory that holds the
// locked file (pw.at: located.hpp), never by a path:
//   1. the new file is made in that directory (symbolic links were followed
//      when it was found: a link stays a link), without a name (O_TMPFILE;
//      where the file system cannot, exclusively under the unfinished name
//      below), mode 0600, given the old file's chattr flags (+A +d +S +s +u
//      ...: FS_IOC_GETFLAGS, FS_IOC_SETFLAGS), and the new content written;
//   2. it is given the old file's owner, group, mode, ACLs and other
//      extended attributes (the SELinux label among them), and synced;
//   3. it is given the unfinished name, ".<name>.quillet-new" (for a name too
//      long for that, ".quillet-new-<inode>", the inode of the locked file),
//      the name is checked to be still the locked file (fstatat without
//      following a link: its device and inode), it is renamed over it, and
//      the directory is synced; then the file is closed, which lets the lock
//      go.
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
// (the new file is gone), where a rename would lose something: the file has
// more than one hard link, it is a mount point here or (for root) in another
// mount namespace (mounts.hpp), the run may not make a file in its directory,
// it cannot give the new file the old one's owner, group, mode, attributes
// or chattr flags, the rename is refused with EBUSY, or the name in the
// directory is no longer the locked file (swapped since: the change then
// goes in place, into the locked file, and what the name leads to now is
// not touched). Other failures throw
// "Could not write passwd file <file>: <error>"; before the rename they
// leave the old file as it was and no new file, after it (the directory's
// sync) the new content in place.
// With `tmp`, the temporary file that holds `next` (its holes not yet
// copied: tempfile.hpp), the new file is written from it and from the file.
bool replace_by_rename(OpenFile& pw, const char* file, const Content& next,
                       const TempFile* tmp = nullptr);

// Removes the unfinished name beside the file found at `at` (of status
// `st`), if a run that was killed left it; the caller holds the lock. Never
// fails.
void remove_unfinished(const Located& at, const struct stat& st);

}  // namespace quillet
