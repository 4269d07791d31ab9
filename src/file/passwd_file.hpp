// The password file itself: opening it for each mode, and the lock that keeps
// two runs apart, also across a rename of a new file over the name: a run
// that waited for the lock checks that the name still leads to the file it
// locked, and else opens and locks the one it leads to now. How the new
// content replaces the old is replace.hpp's.
//
// Calling sequence:
//   Fd pw = lock_for_update(file);             // update mode, or
//   Fd pw = lock_for_create(file, created);    // create mode, or
//   Fd pw = lock_for_reading(file);            // reading only (a shared lock)
//   ... read pw, get the new content ready (the dialogue runs here) ...
//   replace_content(pw, file, tmp);            // replace.hpp
// The lock is held from lock_for_*() until replace_content closes the
// descriptor, which it does only once the new content is on disk; on a
// failure, until the process ends.
//
// Every lock_for_*() recovers what a run which ended while it changed the file
// left, before it returns: first the unfinished new file of a rename is
// removed (renamed.hpp), then the journal beside the file and the one in the
// shared place (journal.hpp) are dealt with: "Recovered an interrupted update
// of passwd file <file>." on standard error when a complete one was applied,
// "Discarded the journal of an interrupted update of passwd file <file>: the
// file has changed since." when one did not fit the file and was removed
// unused; a journal beside the file that cannot be read or applied fails the
// run and stays, one in the shared place that the run may not trust is left
// alone.
//
// Messages name the file as "passwd file <file>". Whatever fails before
// replace_content leaves the file as it was (a file this run made is removed
// through `created`). What a failure inside replace_content leaves is told
// there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/fd.hpp"

namespace quillet {

class OwnedPath;

// "passwd file <file>".
std::string passwd_file(const char* file);

// Both modes open only a regular file: a FIFO, a device or a socket in its
// place fails with "Passwd file <file> is not a regular file." before it is
// opened, and an existing file is opened without waiting (O_NONBLOCK, taken
// off again once it is known to be a regular file), so that one put there
// after the check cannot make the open wait either. No open that can wait
// holds the signals.

// Update mode: the file open for reading and writing (so that an unwritable
// file is found before any prompt). When it cannot be read either, fails with
// "Could not open passwd file <file> for reading." and then "Use -c option to
// create new one." if it does not exist, or "fopen: <error>" for any other
// cause; else with "Could not open passwd file <file> for writing." and
// "fopen: <error>".
Fd open_for_update(const char* file);

// Create mode: the file open for writing without emptying it, made with mode
// 0666 less the umask when it does not exist. Through a symbolic link that
// points nowhere, the file the link names is made, by its own path (never
// through the link). A file made here is armed in `created` by that path
// (with the signals held), so that it is removed if the run fails; `created`
// is first disarmed of what an earlier call made. Fails with the "for
// writing" pair of lines.
Fd open_for_create(const char* file, OwnedPath& created);

// Takes the exclusive lock, waiting for it when another run holds it; the
// first time it must wait it says "Waiting for passwd file <file>, which
// another run has locked." on standard error (`told` remembers that). Fails
// with "Could not lock passwd file <file>: <error>".
void lock(const Fd& fd, const char* file, bool& told);

// Whether `file` still names the file open on `fd` (a run that made the file
// may have removed it again while this one waited for the lock).
bool still_named(const Fd& fd, const char* file);

// Opens with `open` and locks until the locked file is still the one named
// `file`; recovers its journal, if there is one, and returns it open and
// locked.
Fd open_locked(const char* file, const std::function<Fd(const char*)>& open);

// open_locked with open_for_update.
Fd lock_for_update(const char* file);

// The file open for reading only, under a shared lock (which waits, and says
// so, as lock() does, while a run holds the exclusive one), still named
// `file`. Fails with "Could not open passwd file <file> for reading: <error>"
// or the lock's failure. Nothing about the file changes, except that a journal
// found under the shared lock is recovered first, under the exclusive lock
// and through a descriptor open for writing (a run that may not write the
// file fails then with "Could not recover passwd file <file> from journal
// <path>: <error>").
Fd lock_for_reading(const char* file);

// open_locked with open_for_create. A file that this run made but another run
// has written while this one waited is not this run's to remove: `created`
// keeps it. Declare the Fd that takes the result before `created`, so that a
// file this run made and must remove goes while the lock is still held: a run
// waiting for the lock then finds the name gone and does not write into the
// removed file.
Fd lock_for_create(const char* file, OwnedPath& created);

// The size of the file open on `fd`; fails with "Could not read <what>: ...".
off_t size_of(int fd, const std::string& what);

// Puts the directory entry of the file made at path `made` on disk (a new
// file is on disk only once that is); `fd` is open on it, and `file` is the
// name for messages. A directory that may be written but not read cannot be
// opened to be synced: then the whole file system that holds the file is
// synced, which puts the entry on disk as well. Fails with "Could not write
// passwd file <file>: <error>".
void sync_directory_of(const std::string& made, const Fd& fd, const char* file);

}  // namespace quillet
