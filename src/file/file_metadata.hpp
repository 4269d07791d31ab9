// What a new file renamed over the password file must be given so that
// nothing about the file is lost but its inode: the old file's owner, group,
// mode, and extended attributes (ACLs and the SELinux label among them).
// The chattr flags are file_flags.hpp's.
//
// Calling sequence (renamed.hpp), the old file open on `old`, of status `st`:
//   if (!attributes_readable(old)) ...in place: they could not be copied...
//   ...make the new file `made`, empty...
//   if (!give_owner(made, st)) ...in place; nothing was written...
//   ...write the content...
//   if (!give_attributes_and_mode(old, st, made)) ...in place...
// The owner and group go first, on the empty file, so that a run that cannot
// give them learns it before it writes a byte. The attributes and the mode
// come after the content: a write takes a file's security.capability away,
// and for a run without CAP_FSETID its set-user-ID and set-group-ID bits too,
// and a new label may forbid this run its own writes.
// Nothing here fails other than by returning false; what was given stays.
#pragma once

#include <sys/stat.h>

namespace quillet {

// Whether the names and values of all the extended attributes of the file
// open on `fd` can be read (true where the file system has none).
bool attributes_readable(int fd);

// Gives the file open on `made` the owner and group of `st`; false when it
// cannot.
bool give_owner(int made, const struct stat& st);

// Gives `made` exactly the extended attributes of the file open on `old` and
// the mode of `st`, then checks that it has the owner, group and mode of `st`;
// false when it cannot, or has not.
bool give_attributes_and_mode(int old, const struct stat& st, int made);

}  // namespace quillet
