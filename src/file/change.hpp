// What a rewrite of a file in place changes, and the writing of just that.
//
// The new content of a password file is made elsewhere in full (a temporary
// file, or a string); this unit compares it with the old content and writes
// over the file only the bytes from the first one that differs: a change that
// keeps the length writes only the bytes from the first to the last that
// differ, a longer content writes from the first difference to its end, and
// the file is then cut to the new length. Bytes before the first difference
// are never written, so a reader that takes no lock never sees them change.
//
// Calling sequence:
//     Content next(tmp_fd, "temp file /tmp/quilletXXXXXX");  // or Content(string)
//     Difference c = find_change(pw_fd, "passwd file pw", next);
//         // (a rewrite takes it from the line loop instead, line_copy.hpp
//         // and difference.hpp; replace.hpp)
//     ...make the change durable elsewhere first (the journal)...
//     write_change(pw_fd, "passwd file pw", c, next);   // then fsync pw_fd
//
// Failures throw a Failure naming the file ("Could not read <what>: <error>",
// "Could not write <what>: <error>"). find_change changes nothing;
// write_change may have written part of the change, which the caller's
// journal (or kept temporary file) completes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "lines/difference.hpp"

namespace quillet {

// Bytes that can be read at any offset: those of a file (byte `at` being the
// file's byte at + shift) or of memory. The content does not own the file.
class Content {
public:
    // The file open for reading on `fd`, of `size` bytes as this content's
    // offsets count; `what` names it in messages.
    Content(int fd, std::string what, off_t size, off_t shift = 0);
    explicit Content(std::string_view memory);

    off_t size() const { return size_; }
    // Reads the `n` bytes at `at` into `into` (at + n <= size()); an error or
    // an early end of the file throws "Could not read <what>: ...".
    void read(char* into, std::size_t n, off_t at) const;

private:
    int fd_ = -1;
    std::string what_;
    std::string_view memory_;
    off_t size_ = 0;
    off_t shift_ = 0;
};

// The change from the content of the file on `fd` to `next`. When `fd` is
// open for writing only, its content is not read and the change is all of
// `next`.
Difference find_change(int fd, const std::string& what, const Content& next);

// Writes the bytes of `change`, read from `next`, over the file on `fd` and
// cuts it to the new size; a content shorter than the old is cut first, so
// that a failed cut changes nothing. Does not sync. Writing a change twice
// gives what writing it once does.
void write_change(int fd, const std::string& what, const Difference& change, const Content& next);

}  // namespace quillet
