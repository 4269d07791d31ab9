// What a stored hash says of itself: the method it was made with, its cost,
// whether it is locked, and whether it has the whole form of its method.
//
// Reading never fails and never reads past the string it is given: any byte
// string gives an answer. Nothing here hashes a password.
//
// Calling sequence: read_stored_hash(field) on the hash field of an entry
// (the text after the first ':' up to the next ':' or the line's end).
#pragma once

#include <optional>
#include <string_view>

#include "password/methods.hpp"

namespace quillet {

struct StoredHash {
    // The method, when the hash (after a lock's "!") begins as one of the
    // methods quillet makes (method_in, methods.hpp): 13 bytes without '$'
    // for des, "$1$", "$5$", "$6$", "$2b$" ("$2a$", "$2x$" and "$2y$" too)
    // or "$y$".
    std::optional<Method> method;
    // The cost the hash was made with: sha256 and sha512 their rounds (5000
    // without "rounds="), bcrypt its two digits, yescrypt the cost whose
    // parameters libcrypt gives for it (none for parameters of another
    // choosing). None for des, md5 and anything unknown.
    std::optional<unsigned long> cost;
    // Begins with "!" or "*": no password matches it.
    bool locked = false;
    // The method is known and the hash (after a lock's "!") has its whole
    // form: the prefix, parameters in the method's range, salt and hash of
    // the method's alphabet and lengths.
    bool well_formed = false;
};

StoredHash read_stored_hash(std::string_view stored);

// The parameters field of the yescrypt setting that libcrypt makes for
// `cost` (1 to 11; "" for another cost, or when libcrypt makes none).
std::string_view yescrypt_parameters(unsigned long cost);

}  // namespace quillet
