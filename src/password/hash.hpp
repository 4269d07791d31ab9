// Hashing one password: the random setting ("salt") of a new hash, the
// checked hash of a password, and the check of a password against a stored
// hash.
//
// des settings are two characters of itoa64 from getrandom; the other
// methods get theirs from libcrypt's crypt_gensalt_rn over RANDOM_BYTES
// random bytes. Every hash is made in a CryptAreas work area
// (crypt_area.hpp), wiped when it goes.
//
// Every function that fails throws a Failure whose text is the message to
// print; nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "password/methods.hpp"

namespace quillet {

class CryptAreas;

// Random bytes for a setting: enough for every method's salt.
inline constexpr std::size_t RANDOM_BYTES = 16;

// Fills `out` with `size` bytes from the system's random source. Throws
// "Could not get a random salt: ERROR".
void random_bytes(char* out, std::size_t size);

// Writes `n` characters of `itoa64` to `s`, six bits of `v` each, least
// significant first, shifting arithmetically; no terminator.
void to64(char* s, std::int32_t v, int n);

// The setting for `choice` made from RANDOM_BYTES random `bytes`. Throws
// "Could not make a salt for NAME: ERROR" when libcrypt refuses.
std::string setting_from(const HashChoice& choice, const char* bytes);

// A fresh random setting ("salt") for `choice`.
std::string make_setting(const HashChoice& choice);

// The hash of `key` for `setting`, which make_setting gave for `method`.
// Checked: the result must begin with the method's prefix (des: be 13
// characters beginning with the salt) and pass crypt_checksalt; otherwise
// "Could not encrypt the password: ...". When yescrypt cannot have the
// memory it needs (libcrypt then fails on a setting that it accepts and
// whose cost hash_memory reads), throws std::bad_alloc. libcrypt's work
// area is wiped.
std::string hash_with(Method method, const char* key, const std::string& setting);

// The same in area `i` of the caller's `areas`, which keeps the key's
// material until the caller's block goes.
std::string hash_with(Method method, const char* key, const std::string& setting, CryptAreas& areas,
                      std::size_t i);

// The memory that one hash with `setting` takes besides libcrypt's work
// area, in bytes: 128 r N for a yescrypt setting (read from it), 0 for the
// other methods and for a setting that cannot be read.
std::size_t hash_memory(std::string_view setting);

// hash_with(choice.method, key, make_setting(choice)).
std::string new_hash(const HashChoice& choice, const char* key);

// Whether `key` hashes to `stored`, compared in constant time. A stored hash
// that no key can match ("*", "!", "", a locked "!..." hash) gives false.
bool matches(const char* key, const std::string& stored);

// The same for the stored hash of `size` bytes at `stored` (followed by a
// NUL), hashed in area `i` of the caller's `areas`: a caller that checks many
// passwords keeps one area per thread.
bool matches(const char* key, const char* stored, std::size_t size, CryptAreas& areas,
             std::size_t i);

}  // namespace quillet
