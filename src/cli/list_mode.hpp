// `quillet --list=FILE`: one line per entry of the password file, in file
// order, on standard output:
//     USER \t METHOD \t COST \t STATE \n
// METHOD is des, md5, sha256, sha512, bcrypt or yescrypt for a hash of that
// method's whole form, else "unknown"; COST the method's cost (the rounds of
// sha256 and sha512) or "-"; STATE "locked" when no password can match the
// entry's hash ("!" or "*" first), else "active". USER is written as
// printable() (entry_view.hpp) gives it. Comment and empty lines are not
// listed; an entry without ':' is listed with an unknown method.
#pragma once

namespace quillet {

// Reads `file` under a shared lock (see lock_for_reading in file_lock.hpp)
// and prints the list; status 0. Changes nothing (but for the recovery of a
// journal that lock_for_reading does). A file that cannot be opened or read,
// or a standard output that cannot be written, throws; what was printed
// before stays printed.
int list_mode(const char* file);

}  // namespace quillet
