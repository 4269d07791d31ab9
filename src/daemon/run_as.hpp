// Dropping root: once the socket is open, the daemon runs as --user's user,
// with its group and supplementary groups, and may not get root back.
//
// Calling sequence: run_as(name) once, before any other thread starts; then
// keep_out_of_dumps() again (secrets.hpp), since a change of user makes a
// process dumpable anew. Fails with "Unknown user NAME for --user." or
// "Could not run as user NAME: ERROR"; the process then ends.
#pragma once

#include <string>

namespace quillet {

void run_as(const std::string& name);

}  // namespace quillet
