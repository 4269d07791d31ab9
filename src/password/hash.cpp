/*
 * Turns a choice of method into a random setting and a key into a checked hash, and tests a key
 * against a stored hash. A new hash goes from random_bytes through setting_from to hash_with,
 * which sends des down its own path, checked by length and salt instead of prefix. libcrypt's
 * answer lies in a work area, so a hash is returned as a string copy, made before that area is
 * used again or wiped. Where a failure is reported, errno is cleared before the call, and 0
 * afterwards means that libcrypt gave no reason.
 */
#include "password/hash.hpp"

#include <crypt.h>
#include <string.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "base/failure.hpp"
#include "password/crypt_area.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

constexpr std::size_t DES_HASH_LENGTH = 13;

[[noreturn]] void cannot_encrypt(int err) {
    throw Failure("Could not encrypt the password: "s +
                  (err != 0 ? error_text(err) : "unexpected result"));
}

// The value of one character of the crypt alphabet, or -1.
int value64(char c) {
    const char* at = std::strchr(itoa64, c);
    // strchr also finds the terminator, so NUL is ruled out by itself; otherwise it would count as
    // one past the last character.
    return c == '\0' || at == nullptr ? -1 : static_cast<int>(at - itoa64);
}

// The 13-character traditional DES hash of `key` for the salt `setting`.
std::string des_hash(const char* key, const std::string& setting, CryptAreas& areas,
                     std::size_t i) {
    errno = 0;
    const char* cpw = areas.crypt(i, key, setting.c_str());
    if (cpw == nullptr || std::strlen(cpw) != DES_HASH_LENGTH ||
        setting.compare(0, 2, cpw, 2) != 0) {
        cannot_encrypt(errno);
    }
    return cpw;
}

}  // namespace

void random_bytes(char* out, std::size_t size) {
    while (size > 0) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal; the loop then
        // asks for what is still owed.
        ssize_t n = getrandom(out, size, 0);
        if (n > 0) {
            out += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            throw could_not("get a random salt", errno);
        }
    }
}

void to64(char* s, std::int32_t v, int n) {
    // With v = 200 and n = 2 the indexes are 8 (200 & 63), then 3 (200 >> 6).
    while (--n >= 0) {
        *s++ = itoa64[v & 0x3f];
        v >>= 6;
    }
}

std::string setting_from(const HashChoice& choice, const char* bytes) {
    if (choice.method == Method::des) {
        std::int32_t v = 0;
        // Two characters of six bits use only the low 12 of these 32 bits.
        std::memcpy(&v, bytes, sizeof v);
        std::string salt(2, '.');
        to64(salt.data(), v, 2);
        return salt;
    }
    const MethodInfo& m = info(choice.method);
    const unsigned long cost =
        choice.cost == 0 && choice.method == Method::bcrypt ? BCRYPT_DEFAULT_COST : choice.cost;
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> out{};
    errno = 0;
    const char* setting = crypt_gensalt_rn(m.prefix, cost, bytes, static_cast<int>(RANDOM_BYTES),
                                           out.data(), static_cast<int>(out.size()));
    if (setting == nullptr) {
        int err = errno;
        throw Failure("Could not make a salt for "s + m.name + ": " +
                      (err != 0 ? error_text(err) : "refused"));
    }
    return setting;
}

std::string make_setting(const HashChoice& choice) {
    std::array<char, RANDOM_BYTES> bytes{};
    random_bytes(bytes.data(), bytes.size());
    std::string setting = setting_from(choice, bytes.data());
    explicit_bzero(bytes.data(), bytes.size());
    return setting;
}

std::size_t hash_memory(std::string_view setting) {
    // "$y$", the flavour, log2 N, r - 1, each one character when below 48.
    if (!setting.starts_with("$y$") || setting.size() < 7) {
        return 0;
    }
    // In "$y$j9T$" and a salt, '9' has the value 11 and 'T' 31, so N is 2^12 and r is 32: 128 * 32
    // * 4096 bytes, or 16 MiB.
    const int log2_n = value64(setting[4]) + 1;
    const int r = value64(setting[5]) + 1;
    // A character outside the alphabet gives -1 + 1 = 0 and is turned away here too.
    if (log2_n < 1 || log2_n > 48 || r < 1 || r > 48) {
        return 0;
    }
    // 128 r < 2^13
    if (log2_n + 13 >= std::numeric_limits<std::size_t>::digits) {
        // Reached with a 32-bit size_t from log2 N = 19 up; with 64 bits the sum is at most 61.
        return SIZE_MAX;
    }
    return (std::size_t{128} * static_cast<unsigned>(r)) << log2_n;
}

std::string hash_with(Method method, const char* key, const std::string& setting) {
    CryptAreas area;
    return hash_with(method, key, setting, area, 0);
}

std::string hash_with(Method method, const char* key, const std::string& setting, CryptAreas& areas,
                      std::size_t i) {
    if (method == Method::des) {
        return des_hash(key, setting, areas, i);
    }
    errno = 0;
    const char* cpw = areas.crypt(i, key, setting.c_str());
    if (cpw == nullptr) {
        // yescrypt refuses a whole setting that it takes only when its
        // memory cannot be had, and says EINVAL for that too.
        if (method == Method::yescrypt && hash_memory(setting) > 0 &&
            crypt_checksalt(setting.c_str()) == CRYPT_SALT_OK) {
            throw std::bad_alloc();
        }
        cannot_encrypt(errno);
    }
    // Stricter than is_given_hash: a result that libcrypt calls too cheap is an error here.
    const int check = crypt_checksalt(cpw);
    if (std::strncmp(cpw, info(method).prefix, std::strlen(info(method).prefix)) != 0 ||
        (check != CRYPT_SALT_OK && check != CRYPT_SALT_METHOD_LEGACY)) {
        cannot_encrypt(0);
    }
    return cpw;
}

std::string new_hash(const HashChoice& choice, const char* key) {
    return hash_with(choice.method, key, make_setting(choice));
}

bool matches(const char* key, const std::string& stored) {
    CryptAreas area;
    return matches(key, stored.c_str(), stored.size(), area, 0);
}

bool matches(const char* key, const char* stored, std::size_t size, CryptAreas& areas,
             std::size_t i) {
    const char* cpw = areas.crypt(i, key, stored);
    if (cpw == nullptr || size == 0 || stored[0] == '*' || stored[0] == '!') {
        return false;
    }
    const std::size_t n = std::strlen(cpw);
    if (n != size) {
        return false;  // the length of a hash is no secret; its bytes are
    }
    unsigned char diff = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // A differing bit, once set in diff, stays set, so the loop needs no early exit.
        diff |= static_cast<unsigned char>(cpw[j] ^ stored[j]);
    }
    return diff == 0;
}

}  // namespace quillet
