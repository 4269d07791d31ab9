// Writing LDIF: one attribute line, as a directory's tools read it back.
//
// A value is written as text ("name: value") when it is a safe string: no
// NUL, CR, LF nor byte above 0x7f, not beginning with ' ', ':' or '<', and
// not ending with ' ' (which some tools would drop). Any other value is
// written as base64 ("name:: BASE64", see base64.hpp); an empty one as
// "name:". A line longer than 76 bytes is folded: the first
// 76 bytes, then lines of one space and at most 75 bytes more. Lines end with
// LF. Nothing here fails but for want of memory; nothing touches a file.
//
// Calling sequence: ldif_line() for each attribute of a record, an empty
// line after the record (the caller's).
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The longest line written, before it is folded.
inline constexpr std::size_t LDIF_WIDTH = 76;

// Whether `value` is written as text.
bool ldif_safe(std::string_view value);

// Appends the line (folded, with its LF) of `name` and `value` to `out`.
// `name` is an attribute description (or "dn", "changetype", "replace").
void ldif_line(std::string& out, std::string_view name, std::string_view value);

}  // namespace quillet
