/*
 * Sorts a hash by its form before asking libcrypt, so that text read_stored_hash cannot place is
 * turned down early.
 */
#include "password/given_hash.hpp"

#include <crypt.h>

#include <string>

#include "password/stored_hash.hpp"

namespace quillet {

bool is_given_hash(std::string_view hash) {
    const StoredHash stored = read_stored_hash(hash);
    if (!stored.method || !stored.well_formed) {
        return false;
    }
    if (*stored.method == Method::des) {
        return true;
    }
    // The lock mark is no part of a libcrypt setting and would fail the check.
    if (hash.starts_with('!')) {
        hash.remove_prefix(1);
    }
    const int check = crypt_checksalt(std::string(hash).c_str());
    return check == CRYPT_SALT_OK || check == CRYPT_SALT_METHOD_LEGACY ||
           check == CRYPT_SALT_TOO_CHEAP;
}

}  // namespace quillet
