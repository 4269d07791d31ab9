// Reading and writing through descriptors, the one way every unit does it:
// whole spans (at the descriptor's offset or at a given one), the size of a
// file, standard output, naming a file made without a name, the directory
// of temporary files, and the classes of the system's errors that callers
// act on. The scratch memory of bulk reads and copies is page_buffer.hpp's.
//
// The convention: a function here does all of its job or throws a Failure
// made by could_not() (failure.hpp), whose error() keeps the system's error
// number for a caller that tells it in its own words. `what` names the file
// as messages show it ("passwd file /etc/pw", "temp file /tmp/quilletAb12Cd"),
// and the message is "Could not read <what>: <error>" or "Could not write
// <what>: <error>" as the call reads or writes. A file that ends before the
// bytes asked for, and a write that takes no byte, fail with EIO. EINTR is
// retried. What a failed write leaves in the file is unknown: part of the
// bytes may be there. Only write_shown() ignores failures, for what a run may
// go on without (a prompt's decoration, a progress line).
//
//     write_all(fd, bytes, "temp file ...");               // at fd's offset
//     write_all_at(fd, bytes, at, "passwd file pw");       // pwrite
//     read_all_at(fd, into, n, at, "journal j");           // pread
//     std::size_t got = read_some(fd, into, n, what);      // 0 at the end
//     off_t size = size_of(fd, what);
//     to_standard_output(text);
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

// Writes all of `bytes` at the descriptor's offset. On standard output, a
// reader that has gone (EPIPE) throws an OutputClosed (failure.hpp).
void write_all(int fd, std::string_view bytes, std::string_view what);
// Writes all of `bytes` at offset `at` (the descriptor's offset unmoved).
void write_all_at(int fd, std::string_view bytes, off_t at, std::string_view what);
// Writes what it can of `bytes` at the descriptor's offset and drops the
// rest on a failure, which it does not tell.
void write_shown(int fd, std::string_view bytes) noexcept;

// Puts `text` on standard output, all of it, now: "Could not write to
// standard output: <error>", or an OutputClosed when its reader has gone.
void to_standard_output(std::string_view text);

// Reads the `n` bytes at `at` into `into`, all of them.
void read_all_at(int fd, char* into, std::size_t n, off_t at, std::string_view what);
// Reads at most `n` bytes at the descriptor's offset into `into`; how many,
// 0 at the end of the file.
std::size_t read_some(int fd, char* into, std::size_t n, std::string_view what);

// The size of the file open on `fd` (a failure reads "Could not read ...").
off_t size_of(int fd, std::string_view what);

// What naming an unnamed file does when something is already at the name.
enum class IfTaken {
    give_up,  // name_unnamed() returns false
    replace,  // it is removed (a run that was killed left it) and the link made
};

// Gives the file open on `fd`, made without a name (O_TMPFILE), the name
// `name` in the directory open on `dir` (with AT_FDCWD, `name` is a path):
// through /proc/self/fd, or without /proc through AT_EMPTY_PATH (which needs
// CAP_DAC_READ_SEARCH). True when it is named; false only for a name taken
// with IfTaken::give_up. A failure (with IfTaken::replace also a name that
// is taken again after its removal, EEXIST) throws "Could not write <what>:
// <error>".
bool name_unnamed(int fd, int dir, const std::string& name, std::string_view what,
                  IfTaken taken);

// The directory of temporary files: $TMPDIR, or /tmp when it is unset or
// empty.
std::string temp_dir();

// The errors that mean this run may not make or change a file here.
bool refused(int err);
// The errors that mean there is no room for a file's bytes: no space, no
// quota left, or past the file size limit.
bool no_room(int err);

}  // namespace quillet
