// The program's modes and how a run ends.
//
// main() turns the command line (see command_line.hpp) into one call, inside
// run():
//   run([] { return create_mode(file, user); })    quillet -c file user
//   run([] { return update_mode(file, user); })    quillet file user
//   run([] { return verify_mode(file, user, s); }) quillet --verify file user
//   run([] { return delete_mode(file, user, s); }) quillet --delete file user
//   run([] { return batch_mode(file, list, create, s); })
//                                                  quillet --batch [-c] file list
//   run(usage)                                     anything else
// With the default Settings, create_mode and update_mode are exactly the two
// base modes.
// A mode either returns 0 with the file's new content on disk, or throws; run()
// prints what was thrown and returns 1. Every owner on the way (terminal
// settings, temporary file, a file the run made, descriptors) has cleaned up
// by then, as the exception passed it.
#pragma once

#include <functional>

#include "hash.hpp"

namespace quillet {

// What the options ask of a mode.
struct Settings {
    HashChoice hash;          // the method and cost of new hashes
    bool from_stdin = false;  // the password is one line of standard input
    bool quiet = false;       // no progress lines on standard output
    bool in_place = false;    // the new content is always written in place
};

// Reopens closed standard streams on /dev/null (so that the password file can
// never become one of them), keeps the process out of core dumps (see
// secrets.hpp), then runs `mode` and returns its status. A Failure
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
int create_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet file user`: the entry of `user` is changed, or appended, through a
// temporary file; Settings::in_place makes every changing mode write in
// place (replace.hpp). A failure before the copy over the password file leaves it
// unchanged and no temporary file; one during the copy keeps the temporary
// file and names it.
int update_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet --verify file user`: under a shared lock, finds the first entry of
// `user` ("User <user> not found in passwd file <file>." without one), lets
// the lock go (so that no update waits for the answer), asks
// for a password once by the rules of the stored hash's method, and says
// "Password for user <user> is correct." (status 0) or throws "Password for
// user <user> is wrong.". Never writes the file.
int verify_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet --delete file user`: every entry of `user` is removed through a
// temporary file, as update_mode changes one; without an entry, the "not
// found" Failure and the file unchanged.
int delete_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet --batch [-c] file list`: reads and checks the whole list (see
// batch_list.hpp) before any file is touched, hashes every password on all
// processors, then sets every listed user's entry in one pass through a
// temporary file, as update_mode does for one user; with `create` the file
// gets exactly the listed entries, as create_mode gives it one.
int batch_mode(const char* file, const char* list, bool create, const Settings& settings = {});

}  // namespace quillet
