// How a run ends: one call that runs the operation the command line asks
// for, and turns what it throws into one line on standard error and status 1;
// and the usage lines. Only run() prints an error (a failure that does not
// end the run, failure.hpp's tell(), through the same printer).
//
//     int main(int argc, char* argv[]) {
//         return run([argc, argv] {
//             const Command c = parse_command_line(argc, argv);  // inside: its failures too
//             ...return the status of the mode c asks for, or usage(c.why)...
//         });
//     }
#pragma once

#include <functional>
#include <string>

namespace quillet {

// Reopens closed standard streams on /dev/null (so that the password file can
// never become one of them), keeps the process out of core dumps (see
// secrets.hpp), then runs `mode` and returns its status. A Failure
// is printed on standard error as its message, std::bad_alloc as "Out of
// memory.", any other std::exception as "Unexpected failure: <what>" and
// anything else as "Unexpected failure."; each gives 1. A failure told on
// the way (tell()) is printed as a Failure is, at once, and changes nothing
// else. An OutputClosed
// (standard output lost its reader, failure.hpp) says nothing and ends the
// process by SIGPIPE, after the rest of this. Nothing escapes, so
// the destructors on the way always run. Standard output is flushed before
// the message. Last, whatever the status, the keys typed at standard input's
// terminal and not read are discarded (see interrupt::discard_type_ahead).
int run(const std::function<int()>& mode);

// The two usage lines on standard error, then `why` (a line, or "") as it is;
// returns status 1.
int usage(const std::string& why = {});

}  // namespace quillet
