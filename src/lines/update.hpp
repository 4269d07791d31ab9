// What an entry of the password file is, and where the new one goes.
//
// An entry line is a line whose text (see lines.hpp) is not empty and does not
// begin with '#'; its name is the bytes of its text before its first ':' (all
// of the text without one). Every other line, comment lines and empty lines
// too, is carried along byte for byte. A user's entry is replaced where the
// first line naming the user stands, ending as that line ended, or appended
// after the last line, ending as the last line ends (see put_replacing and
// put_appended in lines.hpp); other lines naming the same user stay.
//
// Calling sequence: check_user_name(user) before any file is touched, then
// update_lines() over the old content, with an EntryMaker that writes the new
// entry. Nothing here touches a file, a terminal or a signal; the unit works
// on any Reader and Writer, which the tests and the fuzz target use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

class Reader;
class Writer;
struct Difference;

// Throws the Failure "Invalid user name: it must not contain ':', CR, LF or
// EOT, nor begin with '#'." for a name that an entry line cannot hold (a name
// beginning with '#' would make a comment line).
void check_user_name(std::string_view user);

// Whether the name of the entry line whose text is `line` is `user`. A name with a ':' matches
// no line. (Whether the line is an entry line at all is the caller's test.)
bool names(std::string_view line, std::string_view user);

// The entry lines of one user, as a Match for LineCopy::copy_until (see
// lines.hpp): the candidates are the lines that begin with the name, found in
// the buffer with memmem, and no other line is looked at.
class EntryOf {
public:
    explicit EntryOf(std::string_view user);

    std::size_t candidate(std::string_view w, std::size_t p) const;
    bool operator()(std::string_view text) const;

private:
    std::string_view user_;
    std::string needle_;  // LF and the name
};

// Where the new entry goes.
enum class Placement { replaced, appended };

// Called once, where the new entry belongs, with the text of the line it
// replaces ("" when it is appended); returns the new entry line, ending in LF.
// What it throws goes up through update_lines unchanged.
using EntryMaker = std::function<std::string(Placement, std::string_view replaced)>;

// Copies the lines of `in` to `out` byte for byte; the first entry line that
// names `user` is replaced by the line `make` gives, and without one that line
// is appended. Returns where the entry went and, when `difference` is given,
// sets it to where the output differs from the input (exactly; see
// LineCopy). Does not flush `out`: on a failure (a read or write error, or
// what `make` throws) the output is incomplete and must not be used.
Placement update_lines(Reader& in, Writer& out, std::string_view user, const EntryMaker& make,
                       Difference* difference = nullptr);

}  // namespace quillet
