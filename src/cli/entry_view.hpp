// Looking at one entry line of the password file for the reports that list
// and check it: its hash field and its method's name. Names are shown as
// printable() (base/printable.hpp) gives them.
//
// An entry line is one that entry_name() (entry_line.hpp) gives a name, its hash
// field the one that hash_field() there gives. Nothing here touches a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/printable.hpp"
#include "lines/buffered_io.hpp"
#include "password/stored_hash.hpp"

namespace quillet {

// The most bytes of a line, its line end counted, that --list and --check
// read (getline_cut_hit_end in line_rules.hpp): of a longer line, the rest is not
// kept, and what would need it is not told.
inline constexpr std::size_t REPORT_LINE_LIMIT = 4096;

// `name` for a report: as printable() gives it, and "..." after it when it
// was cut (its line was longer than REPORT_LINE_LIMIT, and the name is all
// that was kept of it).
std::string shown_name(std::string_view name, bool cut);

// What shown_name gives, written to `out` or appended to `out`: a name that
// printable() leaves as it is (most are) without a string made for it.
void append_shown(Writer& out, std::string_view name, bool cut);
void append_shown(std::string& out, std::string_view name, bool cut);

// The name of the method a hash of the whole form was made with (see
// StoredHash::well_formed), or "unknown".
const char* method_name(const StoredHash& stored);

// The cost of `stored` as text, or "-" when it has none (des, md5, unknown
// parameters, a hash not of the whole form).
std::string cost_text(const StoredHash& stored);

}  // namespace quillet
