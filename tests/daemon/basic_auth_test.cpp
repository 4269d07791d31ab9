// The decoding of a request's Authorization header: the scheme, the base64,
// the split at the first ':' (a password may hold ':'), and what is
// malformed (400) rather than merely no credentials (401).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/basic_auth.hpp"

namespace quillet {
namespace {

struct Case {
    const char* header;  // nullptr: none
    std::size_t count;
    AuthKind kind;
    std::string user;
    std::string password;
};

TEST(BasicAuth, DecodesTheHeaderTable) {
    const std::string nul_password("alice:a\0b", 9);
    const std::vector<Case> cases{
        {nullptr, 0, AuthKind::absent, "", ""},
        {"Basic YWxpY2U6c2VjcmV0", 1, AuthKind::credentials, "alice", "secret"},
        {"basic YWxpY2U6c2VjcmV0", 1, AuthKind::credentials, "alice", "secret"},
        {"BASIC \t YWxpY2U6c2VjcmV0  ", 1, AuthKind::credentials, "alice", "secret"},
        // "alice:pa:ss:" and ":x" and "alice:"
        {"Basic YWxpY2U6cGE6c3M6", 1, AuthKind::credentials, "alice", "pa:ss:"},
        {"Basic Ong=", 1, AuthKind::credentials, "", "x"},
        {"Basic YWxpY2U6", 1, AuthKind::credentials, "alice", ""},
        {"Basic YWxpY2U6YQBi", 1, AuthKind::credentials, "alice", std::string("a\0b", 3)},
        {"Basic YWxpY2U6c2VjcmV0", 2, AuthKind::malformed, "", ""},
        {"Bearer abc", 1, AuthKind::other, "", ""},
        {"Basicx YWxpY2U6c2VjcmV0", 1, AuthKind::other, "", ""},
        {"", 1, AuthKind::malformed, "", ""},
        {"Basic", 1, AuthKind::malformed, "", ""},
        {"Basic   ", 1, AuthKind::malformed, "", ""},
        {"Basic YWxpY2U", 1, AuthKind::malformed, "", ""},             // no padding
        {"Basic YWxpY2U6c2VjcmV0=", 1, AuthKind::malformed, "", ""},   // padding too much
        {"Basic YWxp Y2U6c2VjcmV0", 1, AuthKind::malformed, "", ""},   // space inside
        {"Basic YWxpY2U6c2Vj!mV0", 1, AuthKind::malformed, "", ""},    // not base64
        {"Basic YWxpY2U-c2VjcmV0", 1, AuthKind::malformed, "", ""},    // url alphabet
        {"Basic YWxpY2U6c2Vjcm\x9a" "0", 1, AuthKind::malformed, "", ""},  // a byte past 0x7f
        {"Basic YR==", 1, AuthKind::malformed, "", ""},                // unused bits set
        {"Basic YWxpY2U=", 1, AuthKind::malformed, "", ""},            // "alice": no ':'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header != nullptr ? c.header : "(none)");
        char buffer[CREDENTIALS_LIMIT + 1];
        const Decoded d = decode_authorization(c.header, c.count, buffer);
        EXPECT_EQ(d.kind, c.kind);
        if (c.kind == AuthKind::credentials) {
            EXPECT_EQ(d.user, c.user);
            EXPECT_EQ(d.password, c.password);
            EXPECT_EQ(d.password.data()[d.password.size()], '\0');
        }
    }
}

// Credentials of the longest size taken are decoded; one byte more is too
// long (answered as a wrong password), and never written past the buffer.
TEST(BasicAuth, TakesCredentialsUpToTheLimit) {
    const auto encode = [](std::size_t size) {
        // "a:" followed by 'b's; base64 of whole groups of three is easy to make.
        std::string plain = "a:" + std::string(size - 2, 'b');
        static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out = "Basic ";
        for (std::size_t i = 0; i < plain.size(); i += 3) {
            unsigned v = static_cast<unsigned char>(plain[i]) << 16;
            v |= i + 1 < plain.size() ? static_cast<unsigned char>(plain[i + 1]) << 8 : 0;
            v |= i + 2 < plain.size() ? static_cast<unsigned char>(plain[i + 2]) : 0;
            out += A[(v >> 18) & 63];
            out += A[(v >> 12) & 63];
            out += i + 1 < plain.size() ? A[(v >> 6) & 63] : '=';
            out += i + 2 < plain.size() ? A[v & 63] : '=';
        }
        return out;
    };
    for (std::size_t size : {CREDENTIALS_LIMIT - 1, CREDENTIALS_LIMIT, CREDENTIALS_LIMIT + 1,
                             CREDENTIALS_LIMIT + 3, 10 * CREDENTIALS_LIMIT}) {
        SCOPED_TRACE(size);
        std::vector<char> buffer(CREDENTIALS_LIMIT + 1 + 64, 'z');
        const Decoded d = decode_authorization(encode(size).c_str(), 1, buffer.data());
        if (size <= CREDENTIALS_LIMIT) {
            ASSERT_EQ(d.kind, AuthKind::credentials);
            EXPECT_EQ(d.password.size(), size - 2);
        } else {
            EXPECT_EQ(d.kind, AuthKind::too_long);
        }
        for (std::size_t i = CREDENTIALS_LIMIT + 1; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 'z') << "written past the buffer at " << i;
        }
    }
}

}  // namespace
}  // namespace quillet
