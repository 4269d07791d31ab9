// The operations on a password file's lines that go beyond one user's entry:
// finding an entry, removing every entry of a user, and setting the entries
// of many users in one pass. They work on any Reader and Writer, as
// update_lines does, with the same line rules (see lines.hpp) and the same
// rule for what an entry is: a line that is not empty and does not begin
// with '#', whose name is its text before the first ':' (all of it without
// one). None of them flushes the Writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

class Reader;
class Writer;

// The name of `line` when it is an entry.
std::optional<std::string_view> entry_name(std::string_view line);

// The hash field (after the first ':', up to the next ':' or the end) of the
// first entry of `user`, "" for an entry without ':'; nullopt without one.
std::optional<std::string> find_hash(Reader& in, std::string_view user);

// Copies every line but the entries of `user`; returns how many it left out.
std::size_t delete_lines(Reader& in, Writer& out, std::string_view user);

// One user's new entry line (with its line end) for update_many.
struct NewEntry {
    std::string user;
    std::string line;
};

// Copies the lines of `in` to `out`, replacing the first entry of each user of
// `entries` by its new line and appending the lines of the users that had
// none, in the order of `entries`. The users must differ. Returns, for each
// of `entries`, whether its entry was replaced (else it was appended).
std::vector<bool> update_many(Reader& in, Writer& out, const std::vector<NewEntry>& entries);

}  // namespace quillet
