/*
 * Turns a batch list into entry lines, by hashing its passwords or by taking its hashes as given.
 * check_hashes stops at the first line it refuses; new_entries does not check the hashes again, so
 * it relies on that call having come first.
 */
#include "cli/hashed_list.hpp"

#include <crypt.h>

#include <string>

#include "base/failure.hpp"
#include "cli/mode_settings.hpp"
#include "cli/progress.hpp"
#include "lines/entry_line.hpp"
#include "lines/list_scan.hpp"
#include "lines/many_entries.hpp"
#include "password/hash_cost.hpp"
#include "password/stored_hash.hpp"

namespace quillet {

bool is_given_hash(std::string_view hash) {
    const StoredHash stored = read_stored_hash(hash);
    if (!stored.method || !stored.well_formed) {
        return false;
    }
    // A des hash is settled by its form alone and never reaches crypt_checksalt.
    if (*stored.method == Method::des) {
        return true;
    }
    // The lock mark is no part of the setting that crypt_checksalt reads, so one '!' comes off
    // first.
    if (hash.starts_with('!')) {
        hash.remove_prefix(1);
    }
    // The view need not end with a NUL, hence the string. An invalid or disabled method fails
    // here.
    const int check = crypt_checksalt(std::string(hash).c_str());
    return check == CRYPT_SALT_OK || check == CRYPT_SALT_METHOD_LEGACY ||
           check == CRYPT_SALT_TOO_CHEAP;
}

Method list_method(const Settings& settings) {
    return settings.hashed ? Method::sha512 : settings.hash.method;
}

void check_hashes(const std::vector<ListEntry>& listed, std::string_view title) {
    for (const ListEntry& e : listed) {
        const std::string_view hash(e.password, e.size);
        if (!is_given_hash(hash)) {
            throw list_line_failure(e.line, title,
                                    "not a hash of des, md5, sha256, sha512, bcrypt or yescrypt.");
        }
        // An empty result means the cost is acceptable; otherwise the text is the reason.
        if (const std::string why = too_costly(hash); !why.empty()) {
            throw list_line_failure(e.line, title, why + ".");
        }
    }
}

std::vector<NewEntry> new_entries(const std::vector<ListEntry>& listed, const Settings& settings,
                                  SecretBuffer& text) {
    if (!settings.hashed) {
        Progress progress(listed.size(), settings.quiet);
        std::vector<NewEntry> entries =
            hash_entries(listed, settings.hash, text, progress.counter());
        progress.finish();
        return entries;
    }
    std::vector<NewEntry> entries;
    entries.reserve(listed.size());
    for (const ListEntry& e : listed) {
        entries.push_back({e.user, entry_line(e.user, std::string_view(e.password, e.size))});
    }
    // Wiped only once the loop has built its lines from the list's fields.
    text.wipe();
    return entries;
}

}  // namespace quillet
