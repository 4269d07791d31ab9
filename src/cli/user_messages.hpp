// The lines the operations say about a user: on standard output, what
// happens to the user's entry; as a Failure, a user the file does not hold.
// Every user name is shown as printable() gives it (base/printable.hpp).
#pragma once

#include "base/failure.hpp"
#include "cli/mode_settings.hpp"
#include "lines/user_entry.hpp"

namespace quillet {

// "User <user> not found in passwd file <file>."
Failure user_not_found(const char* user, const char* file);

// Prints `format` with `user` on standard output, unless settings.quiet.
void announce_user(const Settings& settings, const char* format, const char* user);

// The line that announces where a user's new entry went: "Changing password
// for user %s\n" or "Adding user %s\n".
const char* placement_line(Placement where);

}  // namespace quillet
