// `quillet --batch --hashed`: a batch list whose lines are "user:hash", the
// hashes made elsewhere and taken as given.
//
// A hash is taken when it is, after an optional lock ('!' first), a des hash
// (13 characters of the salt alphabet) or a hash of md5, sha256, sha512,
// bcrypt or yescrypt of its method's whole form (see stored_hash.hpp) that
// crypt_checksalt accepts (it may call it legacy or too cheap), and that
// costs no more to check than quillet makes a hash cost (hash_cost.hpp).
//
// Calling sequence: as for any batch list (batch_list.hpp), read_list(), then
// check_passwords() with list_method(); then check_hashes() before any file
// is touched, and new_entries() where the entry lines are needed.
#pragma once

#include <string_view>
#include <vector>

#include "lines/batch_list.hpp"
#include "password/methods.hpp"

namespace quillet {

struct Settings;

// Whether `hash` is of a form taken as given (its cost aside).
bool is_given_hash(std::string_view hash);

// The method whose rules check_passwords applies to the list's second
// fields: the chosen one, or for hashes the rules of the long methods (at
// most 255 bytes, no NUL), which every hash that is taken keeps.
Method list_method(const Settings& settings);

// Throws "Line N of TITLE: not a hash of des, md5, sha256, sha512, bcrypt or
// yescrypt." for the first of `listed` whose hash is not taken, or "Line N of
// TITLE: <too_costly()>." for the first that costs more.
void check_hashes(const std::vector<ListEntry>& listed, std::string_view title);

// The entry lines of `listed`: with settings.hashed each given hash as it is,
// else each password hashed (hash_entries) with the progress line of
// progress.hpp (unless settings.quiet); `text` is wiped either way.
std::vector<NewEntry> new_entries(const std::vector<ListEntry>& listed, const Settings& settings,
                                  SecretBuffer& text);

}  // namespace quillet
