// Putting the directory entry of a file that this run made on disk: a new
// file is on disk only once its entry is, however often the file itself is
// synced. Create mode calls it for the password file it made (replace.hpp)
// before the content goes in.
//
// Calling sequence:
//   Fd pw = lock_for_create(file, created);    // file_lock.hpp
//   if (created.armed()) sync_directory_of(created.path(), pw, file);
//
// A failure leaves the file made and its content as they were, the entry
// perhaps not yet on disk.
#pragma once

#include <string>

#include "base/fd.hpp"

namespace quillet {

// Puts the directory entry of the file made at path `made` on disk; `fd` is
// open on it, and `file` is the name for messages. A directory that may be
// written but not read cannot be opened to be synced: then the whole file
// system that holds the file is synced, which puts the entry on disk as well.
// Fails with "Could not write passwd file <file>: <error>".
void sync_directory_of(const std::string& made, const Fd& fd, const char* file);

}  // namespace quillet
