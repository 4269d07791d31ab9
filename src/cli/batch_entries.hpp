// The entry lines of a batch list (batch_list.hpp): its passwords hashed on
// all processors (password/hash_all.hpp), or, with --hashed or --ldif, its
// hashes taken as given (password/given_hash.hpp).
//
// Calling sequence: read_list(); check_passwords() with list_method(), and
// for hashes check_hashes(), before any file is touched; then new_entries()
// (or hash_listed(), a choice for each entry) where the entries are needed.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "lines/batch_list.hpp"
#include "lines/many_entries.hpp"
#include "password/methods.hpp"

namespace quillet {

struct Settings;

// The method whose rules check_passwords applies to the list's second
// fields: the chosen one, or for hashes GIVEN_HASH_RULES.
Method list_method(const Settings& settings);

// The hashes of the passwords of `listed`, in order, each made with its own
// choice (`choices`, one for each entry) and a salt of its own (hash_each).
// The passwords stay in their buffer. Each finished hash adds one to `done`,
// when given.
std::vector<std::string> hash_listed(const std::vector<ListEntry>& listed,
                                     const std::vector<HashChoice>& choices,
                                     std::atomic<std::size_t>* done = nullptr);

// The entry lines of `listed`: with settings.hashed each given hash as it is,
// else each password hashed with settings.hash and the progress line of
// progress.hpp (unless settings.quiet); then `text`, which holds the
// passwords, is wiped. On a failure `text` is wiped by its owner.
std::vector<NewEntry> new_entries(const std::vector<ListEntry>& listed, const Settings& settings,
                                  SecretBuffer& text);

}  // namespace quillet
