// The hashes a list of hashes may give (`quillet --batch --hashed`, --ldif),
// taken as given.
//
// A hash is taken when it is, after an optional lock ('!' first), a des hash
// (13 characters of the salt alphabet) or a hash of md5, sha256, sha512,
// bcrypt or yescrypt of its method's whole form (see stored_hash.hpp) that
// libcrypt's crypt_checksalt accepts (it may call it legacy or too cheap).
// What it costs to check is told apart (too_costly() in hash_cost.hpp).
#pragma once

#include <string_view>

#include "password/methods.hpp"

namespace quillet {

// Whether `hash` is of a form taken as given (its cost aside).
bool is_given_hash(std::string_view hash);

// The method whose rules a list's second fields keep when they are hashes
// (at most 255 bytes, no NUL): every hash that is taken keeps them.
inline constexpr Method GIVEN_HASH_RULES = Method::sha512;

}  // namespace quillet
