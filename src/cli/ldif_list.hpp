// The list of `quillet --batch --ldif`: the entries of an LDIF (see
// ldif_read.hpp) taken as the lines "user:hash" of a list of hashes
// (batch_entries.hpp).
//
// An entry with one "uid" and one "userPassword" whose value begins with
// "{CRYPT}" (in any case) gives the user and the hash after the scheme; its
// line is that of its dn. An entry with neither attribute, or with only one
// of them, is skipped (the base and the entries above the users). Each user
// is checked as a list line's user is (ListedUsers in list_scan.hpp: the
// name, listed twice, the number of entries). Throws a Failure "Line N of TITLE: REASON" for the first
// entry refused, the DN written as printable() gives it:
//   "entry DN has more than one uid."             (or userPassword)
//   "entry DN has a password of another scheme than {CRYPT}."
// unless skip_other is set: then such an entry is skipped and counted.
//
// Calling sequence: read_list(), parse_ldif_list(), then as for any list of
// hashes: check_hashes(), new_entries().
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "lines/batch_list.hpp"

namespace quillet {

struct LdifList {
    std::vector<ListEntry> entries;
    std::size_t skipped = 0;  // with skip_other: the entries of other schemes
};

// Reads `text` as read_list leaves it; the passwords of the entries point
// into it.
LdifList parse_ldif_list(SecretBuffer& text, std::string_view title, bool skip_other);

}  // namespace quillet
