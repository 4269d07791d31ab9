// The bytes of a batch list, which hold passwords, read into a SecretBuffer
// (base/secrets.hpp): from the file `list`, or from standard input for "-".
//
// Calling sequence:
//   read_list_bytes(list, title, text, most, step, more);
// `more` is called after each piece added to `text` (a regular file: see
// below); it checks what has come so far (the lines of the list, its size)
// and throws to end the reading there, before the rest is read. What has been read stays in `text` for its
// owner to wipe, whatever way the reading ends.
//
// A regular file whose size is known at the start (below 16 MiB) is read
// whole before `more` is first called, so that its owner can check it at
// once; `more` is called after each piece only once more than that size has
// come (the file grew).
//
// From a file or a pipe the reading takes at most `most` + 1 bytes (one past
// the limit, so that `more` can tell a list too large) and waits for input
// also when standard input is non-blocking. A standard input that is a
// terminal is read with its echo (and its signal keys) off, as --stdin reads
// a password there (see terminal.hpp), up to an end of input (Ctrl-D); `more`
// is called at each line end and after each `step` bytes. What was read
// before a stop stays: the terminal hands over only whole lines. Throws
// "Could not read list TITLE: <error>" when the list cannot be opened or
// read.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/secrets.hpp"

namespace quillet {

void read_list_bytes(const char* list, std::string_view title, SecretBuffer& text,
                     std::size_t most, std::size_t step, const std::function<void()>& more);

}  // namespace quillet
