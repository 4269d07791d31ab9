// Fuzz target for the decoding of a request's credentials (basic_auth.hpp):
// the first byte of the input says how many Authorization headers the
// request has (its value modulo 3), the rest is the first header's value.
// The decoder writes into a buffer of exactly its size, so that
// AddressSanitizer sees any write past it, and its answer is compared with
// a model written here: strict base64 of the standard alphabet, padded,
// with the unused bits zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/basic_auth.hpp"

namespace {

using quillet::AuthKind;
using quillet::CREDENTIALS_LIMIT;

// ---- The model -------------------------------------------------------------

int value_of(char c) {
    // The index in the alphabet is the six-bit value: 'A' gives 0, 'a' 26, '0' 52 and '/' 63. '='
    // is not in it and gives -1, so base64() has to deal with padding before it calls this.
    static const std::string_view A =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t at = A.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Gives nullopt for text that is not strict base64, and an empty string for empty text, which
// model() rules out beforehand.
std::optional<std::string> base64(std::string_view t) {
    if (t.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < t.size(); i += 4) {
        // Padding counts only in the last group of four, so "QQ==QQ==" is refused at its first
        // '='.
        const bool last = i + 4 == t.size();
        int pads = 0;
        unsigned v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = t[i + j];
            if (c == '=' && last && j >= 2 && (pads > 0 || j == 2 || t[i + 3] == '=')) {
                ++pads;
                v <<= 6;
                continue;
            }
            if (c == '=' && last && j == 3) {
                ++pads;
                v <<= 6;
                continue;
            }
            const int x = value_of(c);
            // A letter after padding is refused too, as in "QQ=A".
            if (x < 0 || pads > 0) {
                return std::nullopt;
            }
            v = v << 6 | static_cast<unsigned>(x);
        }
        // Four characters fill 24 bits, and each '=' shifts in six zeros. "QQ==" gives 16, 16 and
        // two pads, so the bytes are 0x41, 0, 0 and only "A" is kept; "QR==" leaves 0x10 in the
        // second byte and is refused below.
        const unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16),
                                        static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v)};
        if ((pads == 1 && bytes[2] != 0) || (pads == 2 && (bytes[1] != 0 || bytes[2] != 0))) {
            return std::nullopt;  // unused bits not zero
        }
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(3 - pads));
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// What the decoder should answer; user and password stay empty unless kind is credentials.
struct Model {
    AuthKind kind;
    std::string user;
    std::string password;
};

// The order of the tests decides the kind when several would fit: a token that is both too long
// and badly encoded is too_long, since its length is judged before it is decoded.
Model model(std::string_view value, std::size_t count) {
    if (count == 0) {
        return {AuthKind::absent, "", ""};
    }
    if (count > 1) {
        return {AuthKind::malformed, "", ""};
    }
    const std::string_view h = trim(value);
    if (h.empty()) {
        return {AuthKind::malformed, "", ""};
    }
    const std::size_t blank = h.find_first_of(" \t");
    std::string scheme(h.substr(0, blank));
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme != "basic") {
        return {AuthKind::other, "", ""};
    }
    // A scheme with nothing after it, as in "Basic", yields an empty token and so is malformed.
    const std::string_view token = trim(blank == std::string_view::npos ? "" : h.substr(blank));
    if (token.empty()) {
        return {AuthKind::malformed, "", ""};
    }
    const std::size_t padding = token.ends_with("==") ? 2 : token.ends_with("=") ? 1 : 0;
    // The padding is added to the limit instead of taken from the decoded size, which is unsigned
    // and would wrap for a token such as "=".
    if (token.size() / 4 * 3 > CREDENTIALS_LIMIT + padding) {
        return {AuthKind::too_long, "", ""};
    }
    const std::optional<std::string> plain = base64(token);
    if (!plain || plain->find(':') == std::string::npos) {
        return {AuthKind::malformed, "", ""};
    }
    // The first colon divides the two, so "a:b:c" is user "a" with password "b:c"; either part may
    // be empty.
    const std::size_t colon = plain->find(':');
    return {AuthKind::credentials, plain->substr(0, colon), plain->substr(colon + 1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t count = data[0] % 3;
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view c_value(value.c_str());  // a header value ends at a NUL
    auto buffer = std::make_unique<char[]>(CREDENTIALS_LIMIT + 1);
    const quillet::Decoded d =
        quillet::decode_authorization(count == 0 ? nullptr : value.c_str(), count, buffer.get());
    const Model m = model(c_value, count);
    if (d.kind != m.kind) {
        std::abort();
    }
    // Only credentials carry a user and password to compare. The user must start the buffer, and
    // the password's end is checked against the limit before the NUL there is read, which keeps
    // that read inside the buffer's last byte.
    if (d.kind == AuthKind::credentials) {
        if (d.user != m.user || d.password != m.password || d.user.data() != buffer.get() ||
            d.password.data() + d.password.size() > buffer.get() + CREDENTIALS_LIMIT ||
            d.password.data()[d.password.size()] != '\0') {
            std::abort();
        }
    }
    return 0;
}
