// The program's two modes and how a run ends.
//
// main() turns the command line into one call, inside run():
//   run([] { return create_mode(file, user); })    quillet -c file user
//   run([] { return update_mode(file, user); })    quillet file user
//   run(usage)                                     anything else
// A mode either returns 0 with the file's new content on disk, or throws; run()
// prints what was thrown and returns 1. Every owner on the way (terminal
// settings, temporary file, a file the run made, descriptors) has cleaned up
// by then, as the exception passed it.
#pragma once

#include <functional>

namespace quillet {

// Reopens closed standard streams on /dev/null (so that the password file can
// never become one of them), then runs `mode` and returns its status. A Failure
// is printed on standard error as its message, std::bad_alloc as "Out of
// memory.", any other std::exception as "Unexpected failure: <what>" and
// anything else as "Unexpected failure."; each gives 1. Nothing escapes, so
// the destructors on the way always run. Standard output is flushed before
// the message.
int run(const std::function<int()>& mode);

// The two usage lines on standard error; returns status 1.
int usage();

// `quillet -c file user`: the file gets the single entry of `user`. Nothing
// is changed until the dialogue has succeeded; a file this run made is removed
// again if the run fails.
int create_mode(const char* file, const char* user);

// `quillet file user`: the entry of `user` is changed, or appended, through a
// temporary file. A failure before the copy over the password file leaves it
// unchanged and no temporary file; one during the copy keeps the temporary
// file and names it.
int update_mode(const char* file, const char* user);

}  // namespace quillet
