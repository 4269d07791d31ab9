// The chattr flags of a file (FS_IOC_GETFLAGS, FS_IOC_SETFLAGS) that a new
// file renamed over it must keep: +A (no atime), +d (no dump), +S (sync),
// +s (secure deletion), +u (undeletable), +c (compress), +C (no copy on
// write), +j (data journalling), +t (no tail merging), +m (no compression).
// +i and +a are not among them: a file that has them cannot be written, and
// is refused before this is asked. renamed.hpp gives a new file these flags
// before it writes its content (+C takes only on an empty file).
#pragma once

namespace quillet {

// Gives the file open on `made` exactly the flags above that the file open on
// `old` has. True when they agree (also where the file system has no flags);
// false where they cannot be given (the run may not set one, or the file
// system keeps none of them), so that the change goes in place instead.
bool same_flags(int old, int made);

}  // namespace quillet
