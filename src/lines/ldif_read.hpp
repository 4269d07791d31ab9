// Reading LDIF: the entries of a text as a directory's tools write it
// (`ldapsearch -LLL`, slapcat, ldif_write.hpp), one at a time.
//
// Lines end at LF; a CR right before the LF (or at the very end) belongs to
// no line. A line that begins with one space continues the line before it
// (the space and the line break go). A line that begins with '#' is a comment
// (continued as any line) and is skipped. Empty lines end an entry. The first
// line may be "version: 1". An entry is a "dn:" line and its attribute lines
// "name: value" or, for base64, "name:: BASE64" (spaces may follow the
// colon); names are letters, digits, '-', '.' and ';'. A name is matched
// without regard to case (same_name()).
//
// The text is changed while it is read: each continued line is joined and
// each base64 value decoded where it stood, and every value (the dn's too) is
// followed by a NUL. The views in an LdifRecord point into the text and stay
// valid while it lives and is not changed otherwise.
//
// Failures: throws a Failure "Line N of TITLE: REASON" for the first line
// that is none of these (see DIAGNOSTICS in the manual for the reasons); the
// records before it were handed over already, and the text is left partly
// joined and decoded.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace quillet {

struct LdifValue {
    std::string_view name;
    std::string_view value;
    int line = 0;  // where its line begins
};

struct LdifRecord {
    int line = 0;  // of the dn line
    std::string_view dn;
    std::vector<LdifValue> values;  // in the order of the text
};

// Whether two attribute names are the same, ASCII case ignored.
bool same_name(std::string_view a, std::string_view b);

// Reads the `size` bytes at `text` (text[size] must be writable: it may get a
// NUL) and calls `take` for each entry, in order. `title` names the text in
// messages. With `wanted` names, an entry's values of other names are not
// kept, and of each wanted name only the first two (the second tells that
// there are more than one): what is kept of an entry is then bounded whatever
// the text holds (an entry of millions of lines costs nothing beyond the
// text). Without, every value is kept.
void read_ldif(char* text, std::size_t size, std::string_view title,
               const std::function<void(const LdifRecord&)>& take,
               const std::vector<std::string_view>& wanted = {});

}  // namespace quillet
