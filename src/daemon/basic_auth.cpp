/*
 * Takes an Authorization value apart in place: trim, split off the scheme, check the base64,
 * decode it into the caller's buffer and split at the first colon. The checks on length and
 * alphabet come before the decoder runs. The views returned for credentials point into that
 * buffer, so they last only as long as its content.
 */
#include "daemon/basic_auth.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace quillet {
namespace {

Decoded only(AuthKind kind) {
    return {kind, {}, {}};
}

constexpr std::string_view SCHEME = "basic";

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// `text` without the spaces and tabs at its ends.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_base64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

bool is_basic(std::string_view scheme) {
    if (scheme.size() != SCHEME.size()) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = scheme[i];
        // Folds ASCII capitals by hand, so the match does not depend on the locale.
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != SCHEME[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

Decoded decode_authorization(const char* value, std::size_t count, char* buffer) {
    if (count == 0 || value == nullptr) {
        return {};
    }
    if (count > 1) {
        return only(AuthKind::malformed);
    }
    const std::string_view header = trimmed(value);
    std::size_t end = 0;
    while (end < header.size() && !blank(header[end])) {
        ++end;
    }
    if (!is_basic(header.substr(0, end))) {
        // An empty or blank value is malformed, while "Bearer x" is another scheme.
        return only(header.empty() ? AuthKind::malformed : AuthKind::other);
    }
    const std::string_view token = trimmed(header.substr(end));
    if (token.empty()) {
        return only(AuthKind::malformed);
    }
    // What whole base64 would decode to: longer than the limit is too long,
    // whether it is whole or not.
    const std::size_t padding = token.ends_with("==") ? 2 : token.ends_with("=") ? 1 : 0;
    // Four characters give three bytes, less the padding: "YTpiYw==" gives 6 - 2 = 4, "a:bc". At
    // the limit, 5464 characters ending in "==" give 4098 - 2 = 4096 and pass; without padding
    // they give 4098 and do not. The min keeps a token such as "=" from wrapping below zero.
    if (token.size() / 4 * 3 - std::min(padding, token.size() / 4 * 3) > CREDENTIALS_LIMIT) {
        return only(AuthKind::too_long);
    }
    // libsodium takes some bytes past 0x7f for letters of the alphabet:
    // only the alphabet and its padding go to it.
    for (const char c : token) {
        if (!is_base64(c)) {
            return only(AuthKind::malformed);
        }
    }
    std::size_t size = 0;
    // The decoder may fill CREDENTIALS_LIMIT bytes, which leaves the buffer's last byte for the
    // NUL. With no end pointer passed, it fails unless the whole token is consumed.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(buffer), CREDENTIALS_LIMIT,
                          token.data(), token.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return only(AuthKind::malformed);
    }
    const void* colon = std::memchr(buffer, ':', size);
    if (colon == nullptr) {
        return only(AuthKind::malformed);
    }
    // For "a:b:c", user_size is 1 and the password is the 3 bytes from offset 2, "b:c". Either
    // part may be empty.
    const auto user_size = static_cast<std::size_t>(static_cast<const char*>(colon) - buffer);
    buffer[size] = '\0';
    return {AuthKind::credentials,
            {buffer, user_size},
            {buffer + user_size + 1, size - user_size - 1}};
}

}  // namespace quillet
