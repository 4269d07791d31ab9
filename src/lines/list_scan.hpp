// The lines of a batch list split and checked as they arrive: what
// batch_list.hpp's read_list() and parse_list() are made of. The rules (line
// ends, skipped lines, the checks and their messages, the limits) are those
// of batch_list.hpp.
//
// Calling sequence:
//   ListScan scan(text, title);
//   ... append bytes to `text`; scan.scan(false) after each piece ...
//   *text.grow(0) = '\0'; scan.scan(true);   // the end: the last line too
//   std::vector<ListEntry> listed = scan.entries();
// A list that is all there at the first scan(true) (none before it) and
// large enough is scanned in pieces on all processors (list_pieces.hpp),
// with the same entries or the same Failure.
// scan() throws the Failure of the first bad line (or of a list too large)
// as soon as that line is whole in `text`, or as soon as more of it is there
// than a line may hold; it writes a NUL over the line end of each entry line.
// After a failure the scan is not to be used again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secrets.hpp"

namespace quillet {

struct ListEntry;
class Failure;

// The Failure "Line <line> of <title>: <reason>" of a bad line of a list.
Failure list_line_failure(int line, std::string_view title, std::string_view reason);

// The Failure of the entry of `user` on `line`, listed before on `first`.
Failure listed_twice(int line, std::string_view title, std::string_view user, int first);

// The Failure "List <title> is too large: at most 1000000 entries."
Failure too_many_entries(std::string_view title);

// Why a list's user name `user` is refused ("the user name holds a NUL
// byte.", or check_user_name()'s reason, entry_line.hpp), or "".
std::string user_refusal(std::string_view user);

// The checks of one line of a list that need no other line, and its entry:
// [line, stop) runs from the line's first byte to its LF (or the end of the
// list, where one more byte is there for a NUL); `first` for the list's first
// line, whose byte-order mark is skipped. Returns why the line is refused
// (longer than LIST_LINE_LIMIT, no ':', its user name), or "": then an entry
// line has its user, its password (a NUL written over its line end) and
// size in `e`, and a skipped line leaves `e.password` null. `e.line` is the
// caller's.
std::string list_line(char* line, char* stop, bool first, ListEntry& e);

// The checks of each entry of a list, whatever its form (its lines here, an
// LDIF's entries in ldif_list.hpp), in their order: the user name, a user
// listed before, the number of entries (LIST_ENTRY_LIMIT). The users are
// kept as a compact set: a fingerprint of each name in an open table, the
// names themselves compared only where the fingerprints match.
class ListedUsers {
public:
    explicit ListedUsers(std::string_view title) : title_(title) {}
    // Throws "Line N of TITLE: <reason>", or that the list is too large, for `e`.
    void check(const ListEntry& e);
    // The same without the checks of the user name (user_refusal): a user
    // listed before, the number of entries.
    void check_listed(const ListEntry& e);
    // Room for about `users` users before the first check, so that the set
    // does not grow on the way; only a hint (no limit).
    void reserve(std::size_t users);
    void clear();

private:
    struct Listed {
        std::size_t at;  // where the name is in names_
        std::size_t size;
        int line;
    };
    // The first line of `user` when it was listed before; else 0, and it is
    // kept with `line`.
    int first_line(std::string_view user, int line);
    void grow();

    std::string title_;
    // 0: empty; else the fingerprint's high half, and 1 + an index of listed_
    std::vector<std::uint64_t> slots_;
    std::vector<Listed> listed_;
    std::string names_;
};

class ListScan {
public:
    // Without `lines`, scan() checks only the size, and there are no entries.
    ListScan(SecretBuffer& text, std::string_view title, bool lines = true);

    // Checks the lines that are whole in `text` (at the end, all of them).
    void scan(bool at_end);

    // The entries found, their passwords pointing into `text`; once, after
    // scan(true).
    std::vector<ListEntry> entries();

private:
    void take(char* line, char* stop);

    SecretBuffer& text_;
    std::string title_;
    std::size_t done_ = 0;  // the offset of the first byte not scanned
    int number_ = 0;        // the number of the last line scanned
    std::vector<ListEntry> entries_;
    std::vector<std::size_t> passwords_;  // where each entry's password begins
    ListedUsers users_;
    bool lines_ = true;
};

}  // namespace quillet
