// Decoding the credentials of a request: its Authorization header, the
// Basic scheme's base64, and the split of "user:password" at the first ':'
// (so that a password may hold ':').
//
// Calling sequence, with the request's Authorization header values (the
// first, and how many the request has):
//   char buffer[CREDENTIALS_LIMIT + 1];
//   const Decoded d = decode_authorization(first, count, buffer);
//   ... d.kind; for credentials, d.user and d.password point into `buffer`,
//       and the password is followed by a NUL there ...
// Nothing here fails or allocates; the caller wipes `buffer`.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillet {

// The longest "user:password" taken, decoded, in bytes; a longer one is
// answered as a wrong password.
inline constexpr std::size_t CREDENTIALS_LIMIT = 4096;

enum class AuthKind {
    absent,       // no Authorization header: ask for credentials
    other,        // a scheme other than Basic: ask for credentials
    too_long,     // Basic credentials longer than CREDENTIALS_LIMIT
    malformed,    // two headers, Basic without base64, bad base64, no ':'
    credentials,  // user and password decoded
};

struct Decoded {
    AuthKind kind = AuthKind::absent;
    std::string_view user;
    std::string_view password;
};

// Decodes `value`, the first of the request's `count` Authorization header
// values (nullptr when there is none), into `buffer`, which holds
// CREDENTIALS_LIMIT + 1 bytes. The scheme name is matched without regard to
// case and is followed by one or more spaces or tabs and the base64 of the
// standard alphabet, with its padding; white space around it is ignored.
Decoded decode_authorization(const char* value, std::size_t count, char* buffer);

}  // namespace quillet
