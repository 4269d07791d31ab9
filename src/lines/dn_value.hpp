// A user name as the value of a relative distinguished name ("uid=VALUE"),
// escaped so that a directory reads it back as the same bytes.
//
// Escaped with a backslash before it: '"', '+', ',', ';', '<', '>' and '\'
// anywhere, '#' and ' ' at the start, ' ' at the end. Written as '\' and two
// lower-case hex digits: NUL, the other control bytes (below 0x20, and 0x7f)
// and '='. Every other byte (UTF-8 among them) stays as it is. Nothing here
// fails but for want of memory.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

std::string dn_value(std::string_view name);

// The user name as a directory matches uid values (caseIgnoreMatch, which a
// DN's "uid=VALUE" follows): ASCII letters in lower case, spaces at either
// end dropped and each inner run of them one. Two names with the same key
// name one entry there ("Alice" and "alice ", "alice"). Letters beyond ASCII,
// which the directory folds as well, stay as they are.
std::string dn_key(std::string_view name);

}  // namespace quillet
