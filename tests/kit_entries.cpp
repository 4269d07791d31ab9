/*
 * Reads "user:hash" entries out of whole file contents and checks them against passwords by
 * running libcrypt again. hash_of() picks the text, verifies() hashes the password with that text
 * as the setting, and is_only_entry() and is_new_content() then rebuild the expected content and
 * compare it whole. The hash comes from the content under test, so a test need not know its salt.
 * difference_of() stands apart and compares two contents byte by byte.
 */
#include "kit_entries.hpp"

#include <crypt.h>

#include <algorithm>

namespace quillet::testing {

std::string crypt_of(const std::string& password, const std::string& setting) {
    // The braces zero the state, which crypt_r() needs before its first use. The result points
    // into data, so it is copied into the returned string before data goes.
    crypt_data data{};
    const char* result = crypt_r(password.c_str(), setting.c_str(), &data);
    return result == nullptr ? "" : result;
}

bool verifies(const std::string& hash, const std::string& password) {
    // A hash begins with its own setting, so hashing the right password with it gives it back.
    // Without the empty test, a refusal by crypt_of(), also "", would pass as a match.
    return !hash.empty() && crypt_of(password, hash) == hash;
}

bool hash_matches(std::string_view hash, const std::string& password) {
    return hash.size() == 13 && verifies(std::string(hash), password);
}

std::string hash_of(std::string_view content, std::string_view user) {
    std::string prefix = std::string(user) + ":";
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        if (end == std::string_view::npos) {
            end = content.size();
        }
        std::string_view line = content.substr(at, end - at);
        // Only a CR before an LF is dropped; on a last line without LF it stays part of the hash.
        if (end < content.size() && line.ends_with('\r')) {
            line.remove_suffix(1);  // a CR LF line end
        }
        if (line.substr(0, prefix.size()) == prefix) {
            return std::string(line.substr(prefix.size()));
        }
        at = end + 1;
    }
    return "";
}

::testing::AssertionResult has_entry(std::string_view content, const std::string& user,
                                     const std::string& password) {
    // hash_of() gives "" both for a missing entry and for an empty hash, so the entry is looked
    // for here first to tell the two apart.
    if (content.substr(0, user.size() + 1) != user + ":" &&
        content.find("\n" + user + ":") == std::string_view::npos) {
        return ::testing::AssertionFailure() << "no entry for " << user;
    }
    const std::string hash = hash_of(content, user);
    if (!hash_matches(hash, password)) {
        return ::testing::AssertionFailure() << "the entry of " << user << " has \"" << hash
                                             << "\", not a 13-character hash of the password";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_only_entry(std::string_view content, const std::string& user,
                                         const std::string& password) {
    ::testing::AssertionResult entry = has_entry(content, user, password);
    if (!entry) {
        return entry;
    }
    // Rebuilt with a bare LF, so a second line, a CR LF or a missing line end fails.
    if (content != user + ":" + hash_of(content, user) + "\n") {
        return ::testing::AssertionFailure()
               << content.size() << " bytes, not the entry of " << user << " alone";
    }
    return ::testing::AssertionSuccess();
}

std::string with_entry(const std::string& old, const std::string& user, const std::string& hash) {
    const std::string prefix = user + ":";
    std::size_t at = 0;
    while (at < old.size()) {
        std::size_t end = old.find('\n', at);
        std::string_view line(old.data() + at, end - at);
        // A line that is just the user name, without a colon, counts as the entry too. With
        // "a:1\nb:2\n" and user b, at is 4 and end is 7: the LF at 7 and what follows are kept,
        // later entries of b included.
        if (line == user || line.substr(0, prefix.size()) == prefix) {
            return old.substr(0, at) + prefix + hash + old.substr(end);
        }
        at = end + 1;
    }
    return old + prefix + hash + "\n";
}

bool is_new_content(const std::string& old, const std::string& content, const std::string& user,
                    const std::string& password) {
    std::string hash = hash_of(content, user);
    return hash_matches(hash, password) && content == with_entry(old, user, hash);
}

namespace {

// `content` with the hash of `user`'s entry replaced by "NEW".
std::string with_hash_hidden(std::string content, const std::string& user,
                             const std::string& hash) {
    std::string::size_type at = content.find(user + ":" + hash);
    // An empty hash is left as it is; otherwise "NEW" would be put into an entry that has none.
    if (!hash.empty() && at != std::string::npos) {
        content.replace(at + user.size() + 1, hash.size(), "NEW");
    }
    return content;
}

}  // namespace

std::string with_new_entry(std::string content, const std::string& user,
                           const std::string& password) {
    const std::string hash = hash_of(content, user);
    EXPECT_TRUE(hash_matches(hash, password)) << "entry of " << user << ": " << hash;
    return with_hash_hidden(std::move(content), user, hash);
}

std::string with_new_entries(std::string content,
                             const std::vector<std::pair<std::string, std::string>>& users) {
    for (const auto& [user, password] : users) {
        const std::string hash = hash_of(content, user);
        // EXPECT does not stop the loop, so each wrong entry is reported. A user listed twice
        // fails the second time, once the hash has become "NEW".
        EXPECT_TRUE(verifies(hash, password)) << "entry of " << user << ": " << hash;
        content = with_hash_hidden(std::move(content), user, hash);
    }
    return content;
}

}  // namespace quillet::testing

namespace quillet {

void PrintTo(const Difference& d, std::ostream* os) {
    *os << "{sizes " << d.old_size << " -> " << d.new_size << ", bytes " << d.offset << " to "
        << d.end << "}";
}

}  // namespace quillet

namespace quillet::testing {

Difference difference_of(std::string_view before, std::string_view after) {
    Difference d;
    d.old_size = static_cast<off_t>(before.size());
    d.new_size = static_cast<off_t>(after.size());
    const std::size_t common = std::min(before.size(), after.size());
    std::size_t first = 0;
    while (first < common && before[first] == after[first]) {
        ++first;
    }
    d.offset = static_cast<off_t>(first);
    d.end = d.new_size;
    // Only equal sizes allow a scan from the back: "abcdef" to "abXdYf" gives offset 2 and end 5.
    // Equal contents give offset and end both at the size.
    if (before.size() == after.size()) {
        std::size_t end = after.size();
        while (end > first && before[end - 1] == after[end - 1]) {
            --end;
        }
        d.end = static_cast<off_t>(end);
    }
    return d;
}

}  // namespace quillet::testing
