// `quillet --print=USER`: the entry line of a new password on standard
// output, with no file at all.
//
// The password is asked as create mode asks it (twice at the console, once
// from standard input with --stdin), by the same rules (see ask_password.hpp),
// but the prompts and the line end after each answer go to standard error,
// so that standard output holds the entry alone: "USER:HASH\n".
#pragma once

namespace quillet {

struct Settings;

// Checks `user` as every form does, runs the dialogue and prints the entry;
// status 0. A failure (a refused name or password, answers that differ,
// standard output that cannot be written) throws, and standard output then
// holds nothing of the entry.
int print_mode(const char* user, const Settings& settings);

}  // namespace quillet
