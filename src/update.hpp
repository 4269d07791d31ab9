// What an entry of the password file is, and where the new one goes.
//
// An entry line is a line that is not empty and does not begin with '#'; its
// name is the text before its first ':' (all of the line without one). Comment
// lines and empty lines are carried along unchanged. A user's entry is
// replaced where the first line naming the user stands, or appended after the
// last line when there is none; other lines naming the same user stay.
//
// Calling sequence: check_user_name(user) before any file is touched, then
// update_lines() over the old content, with an EntryMaker that writes the new
// entry. Nothing here touches a file, a terminal or a signal; the unit works
// on any Reader and Writer, which the tests and the fuzz target use.
#pragma once

#include <functional>
#include <string_view>

namespace quillet {

class Reader;
class Writer;

// Throws the Failure "Invalid user name: it must not contain ':', CR, LF or
// EOT." for a name that an entry line cannot hold.
void check_user_name(std::string_view user);

// Whether the name of entry line `line` is `user`. A name with a ':' matches
// no line. (Whether the line is an entry line at all is the caller's test.)
bool names(std::string_view line, std::string_view user);

// Where the new entry goes.
enum class Placement { replaced, appended };

// Called once, where the new entry belongs; it writes the entry to the output.
// What it throws goes up through update_lines unchanged.
using EntryMaker = std::function<void(Placement, Writer&)>;

// Copies the lines of `in` to `out` (as getline and putline would: CRs
// dropped, every line ending in LF); the first entry line that names `user`
// is replaced by what `make` writes, and without one `make` writes at the
// end. Returns where the entry went. Does not flush `out`: on a failure
// (a read or write error, or what `make` throws) the output is incomplete
// and must not be used.
Placement update_lines(Reader& in, Writer& out, std::string_view user, const EntryMaker& make);

}  // namespace quillet
