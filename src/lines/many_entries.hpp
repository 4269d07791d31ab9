// The entries of many users in one pass over the password file's lines:
// finding them, and setting them. They work on any Reader and Writer, as
// the edits of one user's entry do (user_entry.hpp), with the same line rules
// (see line_rules.hpp: every line that is not replaced is copied byte for byte)
// and the same rule for what an entry is (entry_line.hpp). The lines are
// found by their names through a hash table, one look-up per entry line,
// until every user's is. None of them flushes the Writer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

class Reader;
class Writer;
struct Difference;

// The users of find_hashes and update_many, by index: user_of(i) for each i
// below their count, views that outlive the call (the caller's own names: the
// users are not copied). user_of is called once per user, before the pass.
using UserOf = std::function<std::string_view(std::size_t i)>;

// The hash field of the first entry of each of the `count` users (nullopt for
// a user without one), in one pass.
std::vector<std::optional<std::string>> find_hashes(Reader& in, std::size_t count,
                                                    const UserOf& user_of);
std::vector<std::optional<std::string>> find_hashes(Reader& in,
                                                    const std::vector<std::string>& users);

// One user's new entry line (ending in LF) for update_many.
struct NewEntry {
    std::string user;
    std::string line;
};

// Sets `line` to the new entry line (ending in LF) of the `i`th user, given
// the text of the line it replaces (nullopt when it is appended). `line` is
// the same string from call to call, so that its memory is reused: a line
// made with entry_line(line, user, hash) needs no allocation of its own.
using LineFor = std::function<void(std::size_t i, std::optional<std::string_view> replaced,
                                   std::string& line)>;

// Copies the lines of `in` to `out` byte for byte, replacing the first entry
// of each of the `count` users by the line `line_for` gives (put_replacing:
// it ends as the old line ended) and appending the lines of the users that
// had none, in the order of the users (put_appended). The users must differ.
// Returns, for each user, whether its entry was replaced (else it was
// appended). When `difference` is given, it is set to where the output
// differs from the input (it may cover more than that when lines change
// length; see LineCopy). line_for is called once per user.
std::vector<bool> update_many(Reader& in, Writer& out, std::size_t count, const UserOf& user_of,
                              const LineFor& line_for, Difference* difference = nullptr);
std::vector<bool> update_many(Reader& in, Writer& out, const std::vector<std::string>& users,
                              const LineFor& line_for, Difference* difference = nullptr);

// update_many with the lines of `entries`.
std::vector<bool> update_many(Reader& in, Writer& out, const std::vector<NewEntry>& entries,
                              Difference* difference = nullptr);

}  // namespace quillet
