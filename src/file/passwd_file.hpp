// The password file opened for each mode, and its name in messages. Only a
// regular file is opened, and no open waits: a FIFO, a device or a socket in
// its place fails with "Passwd file <file> is not a regular file." before it
// is opened, and an existing file is opened with O_NONBLOCK (taken off again
// once it is known to be a regular file), so that one put there after the
// check cannot make the open wait either ("Could not read passwd file <file>:
// <error>" when what was opened cannot be looked at). No open that can wait
// holds the signals. Taking the lock on what is opened is file_lock.hpp's.
//
// Calling sequence (file_lock.hpp's lock_for_*() call the open_for_*()):
//   Fd pw = open_for_update(file);             // update mode, or
//   Fd pw = open_for_create(file, created);    // create mode, or
//   Fd pw = open_for_reading(file);            // reading only
//   ... lock pw, check that `file` still names it (file_lock.hpp) ...
//
// Messages name the file as "passwd file <file>" (passwd_file()), <file>
// written as printable() (base/printable.hpp) gives it, as every path and
// name in a message of this layer is. A failed
// open leaves the file as it was and nothing open: open_for_create fails only
// before it has made a file, and what it made is armed in `created` as the
// open returns.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/fd.hpp"

namespace quillet {

class OwnedPath;

// "passwd file <file>".
std::string passwd_file(const char* file);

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

// Reading only: the file open for reading. Fails with "Could not open passwd
// file <file> for reading: <error>".
Fd open_for_reading(const char* file);

// A run that reads only and finds a journal `journal` to recover: the file
// open for reading and writing. Fails with "Could not recover passwd file
// <file> from journal <journal>: <error>".
Fd open_for_recovery(const char* file, const std::string& journal);

// The size of the file open on `fd`; fails with "Could not read <what>: ...".
off_t size_of(int fd, const std::string& what);

}  // namespace quillet
