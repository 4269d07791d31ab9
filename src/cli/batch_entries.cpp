/*
 * Turns a parsed batch list into entry lines. new_entries() either takes each second field as the
 * hash or first has all the passwords hashed in one go, then pairs user and hash by index. The
 * list's entries point into the secret buffer instead of owning their passwords, so that buffer
 * has to stay unchanged until the last line is built.
 */
#include "cli/batch_entries.hpp"

#include <string_view>

#include "cli/mode_settings.hpp"
#include "cli/progress.hpp"
#include "lines/entry_line.hpp"
#include "password/given_hash.hpp"
#include "password/hash_all.hpp"

namespace quillet {
namespace {

// Each password hashed with `choice`, with the progress line.
std::vector<std::string> hashed(const std::vector<ListEntry>& listed, const Settings& settings) {
    Progress progress(listed.size(), settings.quiet);
    std::vector<std::string> hashes = hash_listed(
        listed, std::vector<HashChoice>(listed.size(), settings.hash), progress.counter());
    progress.finish();
    return hashes;
}

}  // namespace

Method list_method(const Settings& settings) {
    return settings.hashed ? GIVEN_HASH_RULES : settings.hash.method;
}

std::vector<std::string> hash_listed(const std::vector<ListEntry>& listed,
                                     const std::vector<HashChoice>& choices,
                                     std::atomic<std::size_t>* done) {
    // Pointers only: the passwords are not copied into memory that nobody would wipe.
    std::vector<const char*> keys;
    keys.reserve(listed.size());
    for (const ListEntry& e : listed) {
        keys.push_back(e.password);
    }
    return hash_each(keys, choices, done);
}

std::vector<NewEntry> new_entries(const std::vector<ListEntry>& listed, const Settings& settings,
                                  SecretBuffer& text) {
    std::vector<std::string> hashes;
    if (!settings.hashed) {
        hashes = hashed(listed, settings);
    }
    std::vector<NewEntry> entries;
    entries.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // `hashes` is empty when settings.hashed is set, so it is indexed only in the other case.
        const ListEntry& e = listed[i];
        entries.push_back({e.user, entry_line(e.user, settings.hashed
                                                          ? std::string_view(e.password, e.size)
                                                          : std::string_view(hashes[i]))});
    }
    // Last, since given hashes are read from this buffer in the loop above; afterwards the
    // password pointers in `listed` lead to zeroed bytes.
    text.wipe();
    return entries;
}

}  // namespace quillet
