#include "password/hash_policy.hpp"

#include <crypt.h>

#include <string>

namespace quillet {
namespace {

int checksalt(std::string_view stored) {
    // crypt_checksalt needs a terminating NUL, which a string_view does not promise; the copy
    // lives until the call returns.
    return crypt_checksalt(std::string(stored).c_str());
}

}  // namespace

unsigned long default_cost(Method method) {
    switch (method) {
        case Method::sha256:
        case Method::sha512:
            return 5000;
        case Method::bcrypt:
            return BCRYPT_DEFAULT_COST;
        case Method::yescrypt:
            return 5;
        case Method::des:
        case Method::md5:
            break;
    }
    return 0;
}

bool is_legacy(std::string_view stored, const StoredHash& read) {
    return read.method == Method::des || read.method == Method::md5 ||
           checksalt(stored) == CRYPT_SALT_METHOD_LEGACY;
}

bool is_too_cheap(std::string_view stored, const StoredHash& read) {
    if (read.method == Method::des || read.method == Method::md5) {
        return false;  // no cost parameters, which is what crypt_checksalt weighs
    }
    return (read.method && read.cost && *read.cost < default_cost(*read.method)) ||
           checksalt(stored) == CRYPT_SALT_TOO_CHEAP;
}

bool needs_rehash(std::string_view stored, const HashChoice& target) {
    const StoredHash read = read_stored_hash(stored);
    if (!read.method || !read.well_formed || *read.method != target.method) {
        return true;
    }
    // A cost that could not be read is no ground for replacement. With sha512 at 10000 as the
    // target, a hash without "rounds=" reads as 5000 and is replaced.
    return target.cost != 0 && read.cost && *read.cost < target.cost;
}

}  // namespace quillet
