// The one way the program reports a failure: the message travels up to run(),
// which prints it and ends with status 1, so that every object on the way
// (terminal settings, temporary file, descriptors) gets cleaned up.
//
// A message is one line naming what failed; where the system gives a reason,
// it ends in the system's error text, and could_not() is how such a message
// is made.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillet {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The Failure of a write to standard output whose reader has gone (EPIPE):
// run() ends such a run without a word, by SIGPIPE, as the writer of a
// pipeline does (`quillet --list=F | head`).
class OutputClosed : public Failure {
public:
    using Failure::Failure;
};

// Throws could_not("write " + what, err) for a write to `fd` that failed
// with `err`, or an OutputClosed for EPIPE on standard output.
[[noreturn]] void write_failed(int fd, std::string_view what, int err);

// The system's description of errno value `err`.
std::string error_text(int err);

// The Failure "Could not <what>: <error text of err>", for instance
// could_not("write passwd file /etc/pw", ENOSPC). Pass errno (or a value
// saved from it) explicitly, read before anything else can change it.
Failure could_not(std::string_view what, int err);

}  // namespace quillet
