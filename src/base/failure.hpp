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
    explicit Failure(const std::string& message, int err = 0)
        : std::runtime_error(message), err_(err) {}
    // The system's error number whose text ends the message (could_not); 0
    // for a message without one. A caller that tells the failure in its own
    // words takes the reason from here.
    int error() const { return err_; }

private:
    int err_;
};

// The Failure of a write to standard output whose reader has gone (EPIPE,
// base/io.hpp's write_all):
// run() ends such a run without a word, by SIGPIPE, as the writer of a
// pipeline does (`quillet --list=F | head`).
class OutputClosed : public Failure {
public:
    using Failure::Failure;
};

// The system's description of errno value `err`.
std::string error_text(int err);

// The Failure "Could not <what>: <error text of err>", for instance
// could_not("write passwd file /etc/pw", ENOSPC). Pass errno (or a value
// saved from it) explicitly, read before anything else can change it.
Failure could_not(std::string_view what, int err);
// The Failure "Could not <what>: <why>", for a reason the system does not
// give (why: "it is not a regular file of this user ...").
Failure could_not(std::string_view what, std::string_view why);

// A failure that does not end the run, nor change its status: a temporary
// file that will not go once the password file holds its content, a journal
// place that cannot be used (the file is written without a journal).
// tell() hands it at once to the printer that run() sets up (cli/run.hpp),
// which puts it on standard error as run() puts the failure that ends a run;
// without a printer it is dropped.
using Printer = void (*)(const char* message);
void tell(const Failure& failure);
void print_told_through(Printer printer);

}  // namespace quillet
