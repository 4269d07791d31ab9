// The des salt and hash, and the entry line "user:hash\n" of the password
// file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct crypt_data;

namespace quillet {

// The alphabet of salts and hashes, index 0 to 63.
inline constexpr char itoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Writes `n` characters of `itoa64` to `s`, six bits of `v` each, least
// significant first, shifting arithmetically; no terminator.
void to64(char* s, std::int32_t v, int n);

// Two random salt characters from the system's random source.
std::string make_salt();

// The 13-character traditional DES hash of `key` for `salt`. Throws a Failure
// when the library refuses or returns anything else.
std::string hash_password(const char* key, const std::string& salt);

// The same in a work area of the caller's (see CryptAreas in secrets.hpp).
std::string hash_password(const char* key, const std::string& salt, crypt_data& area);

// The entry line for `user` and `hash`, with its line end.
std::string entry_line(std::string_view user, std::string_view hash);

}  // namespace quillet
