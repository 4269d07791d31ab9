// One user's entry in the password file's lines: finding it, setting it and
// removing it.
//
// A user's entry is the first entry line that names the user (entry_line.hpp).
// It is replaced where it stands, ending as that line ended, or appended
// after the last line, ending as the last line ends (see put_replacing and
// put_appended in line_rules.hpp); other lines naming the same user stay. Every
// line that is not replaced or removed is copied byte for byte.
//
// Calling sequence: check_user_name(user) before any file is touched, then
// one of the functions below over the old content. They work on any Reader
// and Writer, which the tests and the fuzz target use; nothing here touches a
// file, a terminal or a signal. None of them flushes the Writer: on a failure
// (a read or write error, or what an EntryMaker throws) the output is
// incomplete and must not be used.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

class Reader;
class Writer;
struct Difference;

// The hash field of the first entry of `user`; nullopt without one.
std::optional<std::string> find_hash(Reader& in, std::string_view user);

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
// LineCopy).
Placement update_lines(Reader& in, Writer& out, std::string_view user, const EntryMaker& make,
                       Difference* difference = nullptr);

// Copies every line but the entries of `user`; returns how many it left out.
// When `difference` is given, it is set to where the output differs from the
// input (exactly; see LineCopy in line_copy.hpp).
std::size_t delete_lines(Reader& in, Writer& out, std::string_view user,
                         Difference* difference = nullptr);

}  // namespace quillet
