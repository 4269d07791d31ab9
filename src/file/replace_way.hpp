// Which way the new content of the password file replaces the old, decided
// in one place, so that readers that take no lock (web servers, proxies, PAM
// modules) only ever see a whole file and nothing about the file is lost:
//   - in place (in_place.hpp), through the journal, writing only the bytes
//     that change, when the change moves no byte that stays: the same length
//     with every line end where it was, an append, or a cut at the end; when
//     the caller asks for it (--in-place); and where a rename would lose
//     something;
//   - otherwise by rename (renamed.hpp): a complete new file, with the old
//     one's owner, group, mode and attributes, renamed over it.
//
// What a rename would lose, and when it is known:
//   before anything is made (can_rename, here): a second hard link; a mount,
//     here or for root in another mount namespace, or one that cannot be ruled
//     out (mounts.hpp); extended attributes of the file that cannot be read;
//   while the new file is made, before its content is written
//     (replace_by_rename, step 1): a directory the run may not make a file in;
//     chattr flags, an owner or a group it cannot give;
//   after the content is written (steps 2 and 3): attributes or a mode it
//     cannot give (a write would undo them: file_metadata.hpp); the rename
//     refused with EBUSY; the name swapped for another file just before the
//     rename.
// Those known during the rename are found where they happen, and
// replace_by_rename returns false; what follows then is always the same:
// the change goes in place (replace.cpp, the one caller of both).
//
// Calling sequence (replace.cpp), the signals held until the process ends:
//   if (choose_way(pw, file, change, next, in_place) == Way::by_rename &&
//       replace_by_rename(pw, file, ...)) { done }
//   else write_in_place(...);
// For a change of the same length, the bytes [change.offset, change.end) of
// `next` must be readable (a temporary file's holes there completed first).
#pragma once

#include "file/change.hpp"
#include "file/passwd_file.hpp"

namespace quillet {

enum class Way { in_place, by_rename };

// Whether a rename of a new file over the locked file `pw` keeps all that the
// file is, as far as can be known before the new file is made (the reasons
// above). Fails with "Could not write passwd file <file>: <error>" when the
// file's status cannot be had, or as mounted() fails; nothing is changed.
bool can_rename(const OpenFile& pw, const char* file);

// The way for `change` from the file on `pw` to `next`: in place where
// `in_place` asks for it or the change moves no byte that stays, else by
// rename unless can_rename() says no. The old bytes of a same-length change
// are read through `pw` to see that every line end stays; a descriptor that
// cannot read (-c over an existing file opens it for writing only) is not
// compared, and its change goes by rename. Fails as can_rename, or with
// "Could not read <what>: <error>" from a read.
Way choose_way(const OpenFile& pw, const char* file, const Difference& change, const Content& next,
               bool in_place);

}  // namespace quillet
