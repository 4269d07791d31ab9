// Replacing the password file by a new one renamed over its name: readers
// that open the file by name see the old content or the new, whole, never a
// mix. replace.hpp chooses this way for a change that moves bytes that stay.
//
// The steps, the file locked and the signals held until the process ends:
//   1. the new file is made in the directory of the file that the name leads
//      to (symbolic links followed: a link stays a link), without a name
//      (O_TMPFILE; where the file system cannot, exclusively as
//      ".<name>.quillet-new"), mode 0600, and the new content written;
//   2. it is given the old file's owner, group, mode, ACLs and other
//      extended attributes (the SELinux label among them), and synced;
//   3. it is named ".<name>.quillet-new" and renamed over the file, and the
//      directory is synced; then the file is closed, which lets the lock go.
// A run killed before the rename leaves at most ".<name>.quillet-new", which
// the next run removes under the lock before anything else
// (remove_unfinished).
#pragma once

#include "base/fd.hpp"
#include "file/change.hpp"

namespace quillet {

class TempFile;

// Replaces the locked file `pw`, named `file`, by one holding `next`, and
// returns true. Returns false, having changed nothing that any reader sees
// (the new file is gone), where a rename would lose something: the file has
// more than one hard link, it is a mount point here or (for root) in another
// mount namespace (mounts.hpp), the run may not make a file in its directory,
// it cannot give the new file the old one's owner, group, mode or
// attributes, or the rename is refused with EBUSY. Other failures throw
// "Could not write passwd file <file>: <error>"; before the rename they
// leave the old file as it was and no new file, after it (the directory's
// sync) the new content in place.
// With `tmp`, the temporary file that holds `next` (its holes not yet
// copied: tempfile.hpp), the new file is written from it and from the file.
bool replace_by_rename(Fd& pw, const char* file, const Content& next,
                       const TempFile* tmp = nullptr);

// Removes ".<name>.quillet-new" beside the file that `file` leads to, if a
// run that was killed left it; the caller holds the lock. Never fails.
void remove_unfinished(const char* file);

}  // namespace quillet
