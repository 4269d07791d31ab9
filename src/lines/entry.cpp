/*
 * Makes a password entry's salt, hash and line. make_salt draws a random number and has to64 spell
 * its low twelve bits as two characters; hash_password runs crypt_rn and checks the result before
 * returning a copy of it.
 */
#include "lines/entry.hpp"

#include <crypt.h>
#include <string.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/failure.hpp"
#include "base/secrets.hpp"

namespace quillet {
namespace {

constexpr std::size_t HASH_LENGTH = 13;

}  // namespace

void to64(char* s, std::int32_t v, int n) {
    while (--n >= 0) {
        *s++ = itoa64[v & 0x3f];
        // With v = 65 and n = 2, both steps give index 1, so the result is "//".
        v >>= 6;
    }
}

std::string make_salt() {
    std::int32_t v = 0;
    for (;;) {
        ssize_t n = getrandom(&v, sizeof v, 0);
        if (n == static_cast<ssize_t>(sizeof v)) {
            break;
        }
        // An interrupted or short read falls through and draws the whole value again.
        if (n < 0 && errno != EINTR) {
            throw could_not("get a random salt", errno);
        }
    }
    std::string salt(2, '.');
    to64(salt.data(), v, 2);
    return salt;
}

std::string hash_password(const char* key, const std::string& salt) {
    CryptAreas area;
    return hash_password(key, salt, area[0]);
}

std::string hash_password(const char* key, const std::string& salt, crypt_data& area) {
    // Cleared so that an older error is not reported as the reason below.
    errno = 0;
    const char* cpw = crypt_rn(key, salt.c_str(), &area, sizeof area);
    // The length is tested first, so the two salt characters are there to compare.
    if (cpw == nullptr || std::strlen(cpw) != HASH_LENGTH || salt.compare(0, 2, cpw, 2) != 0) {
        int err = errno;
        std::string why = err != 0 ? error_text(err) : "unexpected result";
        throw Failure("Could not encrypt the password: " + why);
    }
    return cpw;
}

std::string entry_line(std::string_view user, std::string_view hash) {
    std::string line;
    line.reserve(user.size() + hash.size() + 2);
    line.append(user).append(":").append(hash).append("\n");
    return line;
}

}  // namespace quillet
