// Entries in the password files that the tests read: the hash of a user's
// entry, whether it is the hash of a password, and the content an update
// must give.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillet::testing {

// The libcrypt hash of `password` with the salt of `hash` equals `hash`.
bool hash_matches(std::string_view hash, const std::string& password);
// The text after "user:" on the first line of `content` that starts with it
// ("" when there is none).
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

}  // namespace quillet::testing
