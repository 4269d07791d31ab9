/*
 * Streams the old content through to the output and swaps in one entry on the way. copy_lines
 * stops at the first line that names the user, `make` then writes the new entry, and copy_all
 * carries the rest along.
 */
#include "update.hpp"

#include <string>

#include "failure.hpp"
#include "lines.hpp"

namespace quillet {

void check_user_name(std::string_view user) {
    if (user.find_first_of(":\n\r\x04") != std::string_view::npos || user.starts_with('#')) {
        throw Failure(
            "Invalid user name: it must not contain ':', CR, LF or EOT, nor begin with '#'.");
    }
}

// The bytes at both ends of the name are looked at first, as most lines
// differ there.
bool names(std::string_view line, std::string_view user) {
    const std::size_t n = user.size();
    // A line as long as the name has no ':' and is all name. For user "bob", "bob" and "bob:x"
    // pass, while "bobby:x" fails as line[3] is 'b'.
    if (line.size() < n || (line.size() > n && line[n] != ':') ||
        (n > 0 && (line[0] != user[0] || line[n - 1] != user[n - 1]))) {
        return false;
    }
    return line.starts_with(user) && user.find(':') == std::string_view::npos;
}

Placement update_lines(Reader& in, Writer& out, std::string_view user, const EntryMaker& make) {
    std::string line;
    auto entry = [user](std::string_view l) { return !l.empty() && l[0] != '#' && names(l, user); };
    if (!copy_lines(in, out, entry, line)) {
        put_appended(out, make(Placement::appended, {}));
        return Placement::appended;
    }
    put_replacing(out, make(Placement::replaced, line_text(line)), line);
    copy_all(in, out);
    return Placement::replaced;
}

}  // namespace quillet
