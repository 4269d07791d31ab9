// What an entry line of the password file is, and how one is made.
//
// An entry line is a line whose text (see line_rules.hpp) is not empty and does not
// begin with '#'; its name is the bytes of its text before its first ':' (all
// of the text without one), its hash field the bytes after that ':' up to the
// next ':' or the end. Every other line, comment lines and empty lines too, is
// carried along byte for byte by the edits (user_entry.hpp, many_entries.hpp).
//
// Calling sequence: check_user_name(user) before any file is touched; the
// edits then find a user's lines with EntryOf, and make the new line with
// entry_line(). Nothing here touches a file, a terminal or a signal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// Throws the Failure "Invalid user name: it must not contain ':', CR, LF or
// EOT, nor begin with '#' or '--'." for a name that an entry line cannot hold
// (a name beginning with '#' would make a comment line) or that is a
// mistyped option (`quillet passwords --verify`). Entries already in a file
// are carried as they are.
void check_user_name(std::string_view user);

// Whether the name of the entry line whose text is `line` is `user`. A name with a ':' matches
// no line. (Whether the line is an entry line at all is the caller's test.)
bool has_name(std::string_view line, std::string_view user);

// The name of the line whose text is `line`, when it is an entry (inline:
// it is asked of every line of a batch's pass).
inline std::optional<std::string_view> entry_name(std::string_view line) {
    if (line.empty() || line[0] == '#') {
        return std::nullopt;
    }
    return line.substr(0, line.find(':'));
}

// The hash field of the entry whose text is `line`: after the first ':', up
// to the next ':' or the end ("" without a ':').
std::string_view hash_field(std::string_view line);

// The entry line for `user` and `hash`, with its line end. The second form
// puts it in `line`, whose memory it reuses (one line after another, as a
// batch makes them).
std::string entry_line(std::string_view user, std::string_view hash);
void entry_line(std::string& line, std::string_view user, std::string_view hash);

// The entry lines of one user, as a Match for LineCopy::copy_until (see
// line_copy.hpp): the candidates are the lines that begin with the name, found in
// the buffer with find_bytes (byte_search.hpp), and no other line is looked at.
class EntryOf {
public:
    explicit EntryOf(std::string_view user);

    std::size_t candidate(std::string_view w, std::size_t p) const;
    bool operator()(std::string_view text) const;

private:
    std::string_view user_;
    std::string needle_;  // LF and the name
};

}  // namespace quillet
