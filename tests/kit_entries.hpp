// Entries in the password files that the tests read: the hash of a user's
// entry, whether it is the hash of a password, and the content an update
// must give.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lines/line_copy.hpp"

namespace quillet {
void PrintTo(const Difference& d, std::ostream* os);
}

namespace quillet::testing {

// What libcrypt's own crypt_r makes of `password` with `setting` (a salt,
// or a whole hash of any method); "" when it refuses.
std::string crypt_of(const std::string& password, const std::string& setting);
// `hash`, of any method, is libcrypt's hash of `password` with its setting.
bool verifies(const std::string& hash, const std::string& password);
// `hash` is a 13-character hash of `password` (the DES method) by libcrypt.
bool hash_matches(std::string_view hash, const std::string& password);
// The text after "user:" on the first line of `content` that starts with it,
// without the line end (LF or CR LF; "" when there is none).
std::string hash_of(std::string_view content, std::string_view user);

// `content` has an entry "user:" + 13-character hash of `password`.
::testing::AssertionResult has_entry(std::string_view content, const std::string& user,
                                     const std::string& password);
// `content` is that entry line alone, with its line end.
::testing::AssertionResult is_only_entry(std::string_view content, const std::string& user,
                                         const std::string& password);

// `old` with the first entry of `user` replaced by "user:hash", or with that
// entry appended: the content an update gives (for files that end with LF
// and hold no CR or EOT).
std::string with_entry(const std::string& old, const std::string& user, const std::string& hash);
// Whether `content` is what an update of `old` for `user` with `password` gives.
bool is_new_content(const std::string& old, const std::string& content, const std::string& user,
                    const std::string& password);
// `content` with the hash of `user`'s entry checked (with EXPECT) against
// `password` and replaced by "NEW", so that whole files can be compared.
std::string with_new_entry(std::string content, const std::string& user,
                           const std::string& password);
// The same for each (user, password) of `users`, with hashes of any method.
std::string with_new_entries(std::string content,
                             const std::vector<std::pair<std::string, std::string>>& users);

// Where `after` differs from `before`, byte by byte at the same offsets: the
// first byte that differs and, for the same length, one past the last.
Difference difference_of(std::string_view before, std::string_view after);

}  // namespace quillet::testing
