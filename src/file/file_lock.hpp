// The lock that keeps two runs on the password file apart, also across a
// rename of a new file over the name: a run that waited for the lock checks
// that the name, in the directory found for it (passwd_file.hpp's pw.at),
// is still the file it locked, and else finds, opens and locks the one the
// name leads to now. From then on the run works on that file only: every
// step is taken through its descriptor and that directory's. Each mode gets
// the file open (passwd_file.hpp), locked and recovered (recovery.hpp) from
// one call. How the new content replaces the old is replace.hpp's.
//
// Calling sequence:
//   OpenFile pw = lock_for_update(file);             // update mode, or
//   OpenFile pw = lock_for_create(file, created);    // create mode, or
//   OpenFile pw = lock_for_reading(file);            // reading only (a shared lock)
//   ... read pw, get the new content ready (the dialogue runs here) ...
//   replace_content(pw, file, ...);                  // replace.hpp, which closes pw
// The lock is held from lock_for_*() until replace_content closes the
// descriptor, which it does only once the new content is on disk; on a
// failure, until the process ends.
//
// Every lock_for_*() recovers what a run which ended while it changed the file
// left (recovery.hpp) before it returns.
//
// Messages name the file as "passwd file <file>". Whatever fails before
// replace_content leaves the file as it was (a file this run made is removed
// through `created`). What a failure inside replace_content leaves is told
// there.
#pragma once

#include <functional>

#include "base/fd.hpp"
#include "file/passwd_file.hpp"

namespace quillet {

class OwnedPath;

// Takes the exclusive lock, waiting for it when another run holds it; the
// first time it must wait it says "Waiting for passwd file <file>, which
// another run has locked." on standard error (`told` remembers that). Fails
// with "Could not lock passwd file <file>: <error>".
void lock(const Fd& fd, const char* file, bool& told);

// Whether the name found for the file open on `pw` (pw.at) is still that file,
// looked at without following a link (a run that made the file may have
// removed it again while this one waited for the lock, another renamed a new
// file over it, or someone swapped it).
bool still_named(const OpenFile& pw);

// Opens with `open` and locks until the locked file is still the one named;
// recovers its journal, if there is one, and returns it open and locked.
OpenFile open_locked(const char* file, const std::function<OpenFile(const char*)>& open);

// open_locked with open_for_update.
OpenFile lock_for_update(const char* file);

// The file open for reading only (open_for_reading), under a shared lock
// (which waits, and says so, as lock() does, while a run holds the exclusive
// one), still named `file`. Fails as open_for_reading or the lock does.
// Nothing about the file changes, except that a journal found under the
// shared lock is recovered first, under the exclusive lock and through a
// descriptor open for writing (open_for_recovery: a run that may not write
// the file fails then with "Could not recover passwd file <file> from journal
// <path>: <error>").
OpenFile lock_for_reading(const char* file);

// open_locked with open_for_create. A file that this run made but another run
// has written while this one waited is not this run's to remove: `created`
// keeps it. Declare the Fd that takes the result before `created`, so that a
// file this run made and must remove goes while the lock is still held: a run
// waiting for the lock then finds the name gone and does not write into the
// removed file.
OpenFile lock_for_create(const char* file, OwnedPath& created);

}  // namespace quillet
