// The modes for one user: create, update, verify and delete an entry.
//
// main() runs the mode the parsed command asks for inside run() (run.hpp),
// with the Settings that the command's options give (mode_settings.hpp):
//   return run([argc, argv] {
//       const Command c = parse_command_line(argc, argv);   // command_line.hpp
//       ...the Settings s of c...
//       switch (c.operation) {
//           case Operation::create: return create_mode(c.file, c.name, s);  // quillet -c file user
//           case Operation::update: return update_mode(c.file, c.name, s);  // quillet file user
//           case Operation::verify: return verify_mode(c.file, c.name, s);  // --verify
//           case Operation::remove: return delete_mode(c.file, c.name, s);  // --delete
//           ...the other operations, in units of their own...
//       }
//   });
// With the default Settings, create_mode and update_mode are exactly the two
// base modes.
// A mode either returns 0 with the file's new content on disk, or throws; run()
// prints what was thrown and returns 1. Every owner on the way (terminal
// settings, temporary file, a file the run made, descriptors) has cleaned up
// by then, as the exception passed it.
#pragma once

#include "cli/mode_settings.hpp"

namespace quillet {

// `quillet -c file user`: the file gets the single entry of `user`. Nothing
// is changed until the dialogue has succeeded; a file this run made is removed
// again if the run fails.
int create_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet file user`: the entry of `user` is changed, or appended, through a
// temporary file (rewrite.hpp); its method is known (see Settings) before the
// password is asked for, so the answer follows that method's rules.
// Settings::in_place makes every changing mode write in place (replace_way.hpp).
// A failure before the copy over the password file leaves it unchanged and no
// temporary file; one during the copy keeps the temporary file and names it.
int update_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet --verify file user`: under a shared lock, finds the first entry of
// `user` ("User <user> not found in passwd file <file>." without one), lets
// the lock go (so that no update waits for the answer), asks
// for a password once by the rules of the stored hash's method, and says
// "Password for user <user> is correct." (status 0) or throws "Password for
// user <user> is wrong." (checked_password.hpp). Never writes the file.
int verify_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet --delete file user`: every entry of `user` is removed through a
// temporary file, as update_mode changes one; without an entry, the "not
// found" Failure and the file unchanged.
int delete_mode(const char* file, const char* user, const Settings& settings = {});

}  // namespace quillet
