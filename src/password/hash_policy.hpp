// What quillet counts as a hash worth keeping: the cost it makes each method
// with by default, and the judgements of a stored hash that --check reports
// and --verify --rehash acts on.
#pragma once

#include <string_view>

#include "password/methods.hpp"
#include "password/stored_hash.hpp"

namespace quillet {

// The cost a new hash of `method` gets when no --cost is given: the rounds
// of sha256 and sha512 (5000), bcrypt's cost (BCRYPT_DEFAULT_COST,
// methods.hpp) and yescrypt's (5); 0 for des and md5, which take none.
unsigned long default_cost(Method method);

// For a hash `stored` (the hash field, without a lock) that `read` says is
// of the whole form of a known method:
// its method is a legacy one (des, md5, or one that crypt_checksalt calls
// legacy);
bool is_legacy(std::string_view stored, const StoredHash& read);
// its cost is below what crypt_checksalt accepts, or below default_cost()
// (des and md5, which have no cost, never are).
bool is_too_cheap(std::string_view stored, const StoredHash& read);

// Whether the hash `stored` (of any form) is of another method than
// target.method or, when target.cost is not 0, of that method below
// target.cost: a hash that --verify --rehash replaces.
bool needs_rehash(std::string_view stored, const HashChoice& target);

}  // namespace quillet
