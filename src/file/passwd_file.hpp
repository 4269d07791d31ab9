// The password file opened for each mode, and its name in messages. The name
// is found once (located.hpp: the directory that holds the file, and its name
// there, links followed under the owner rule) and the file is opened in that
// directory without following a link (O_NOFOLLOW): first with O_PATH, which
// opens nothing, then, once that descriptor shows a regular file, again
// through /proc/self/fd (where there is no /proc, by its name, with
// O_NOFOLLOW | O_NONBLOCK, and only when it is still that file). So a FIFO, a
// device or a socket, put there before or during the open, is never opened:
// "Passwd file <file> is not a regular file."; what is decided comes from the
// descriptor, never from an earlier look at the name. A link put at the name
// after it was found makes the open find the name again. No open that can
// wait holds the signals. Taking the lock on what is opened is file_lock.hpp's.
//
// A file with more than one hard link, in a directory that someone other than
// the file's owner may write (a file of root's, or of this user's, linked in
// by whoever writes there), is refused: "Refusing passwd file <file>: it has
// another hard link, and someone other than its owner may write its
// directory."
//
// Calling sequence (file_lock.hpp's lock_for_*() call the open_for_*()):
//   OpenFile pw = open_for_update(file);             // update mode, or
//   OpenFile pw = open_for_create(file, created);    // create mode, or
//   OpenFile pw = open_for_reading(file);            // reading only
//   ... lock pw, check that pw.at still names it (file_lock.hpp) ...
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
#include <utility>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "file/located.hpp"

namespace quillet {

class OwnedPath;

// The password file open, and where it lies: every later step that names a
// file beside it goes through `at.dir`.
class OpenFile : public Fd {
public:
    OpenFile() = default;
    OpenFile(Fd fd, Located where) : Fd(std::move(fd)), at(std::move(where)) {}
    Located at;
};

// "passwd file <file>".
std::string passwd_file(const char* file);
// The Failure "Could not write passwd file <file>: <error of err>".
Failure cannot_write(const char* file, int err);

// Update mode: the file open for reading and writing (so that an unwritable
// file is found before any prompt). When it cannot be read either, fails with
// "Could not open passwd file <file> for reading." and then "Use -c option to
// create new one." if it does not exist, or "fopen: <error>" for any other
// cause; else with "Could not open passwd file <file> for writing." and
// "fopen: <error>".
OpenFile open_for_update(const char* file);

// Create mode: the file open for writing without emptying it, made with mode
// 0666 less the umask when it does not exist. Through a symbolic link that
// points nowhere (the running user's), the file the link names is made, in
// its own directory (never through the link). A file made here is armed in
// `created` by that directory and name (with the signals held), so that it is
// removed if the run fails; `created` is first disarmed of what an earlier
// call made. Fails with the "for writing" pair of lines.
OpenFile open_for_create(const char* file, OwnedPath& created);

// Reading only: the file open for reading. Fails with "Could not open passwd
// file <file> for reading: <error>".
OpenFile open_for_reading(const char* file);

// A run that reads only and finds a journal `journal` to recover: the file
// open for reading and writing. Fails with "Could not recover passwd file
// <file> from journal <journal>: <error>".
OpenFile open_for_recovery(const char* file, const std::string& journal);

}  // namespace quillet
