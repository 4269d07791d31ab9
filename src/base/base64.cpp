#include "base/base64.hpp"

#include <array>

namespace quillet {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int NOT_BASE64 = -1;

// Each byte's value in the alphabet, or NOT_BASE64.
constexpr std::array<int, 256> values() {
    std::array<int, 256> v{};
    for (int& x : v) {
        x = NOT_BASE64;
    }
    for (int i = 0; i < 64; ++i) {
        v[static_cast<unsigned char>(ALPHABET[i])] = i;
    }
    return v;
}

constexpr std::array<int, 256> VALUES = values();

int value_of(char c) {
    return VALUES[static_cast<unsigned char>(c)];
}

}  // namespace

void base64_encode(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16U;
        if (n > 1) {
            v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8U;
        }
        if (n > 2) {
            v |= static_cast<unsigned char>(bytes[i + 2]);
        }
        out += ALPHABET[(v >> 18U) & 63U];
        out += ALPHABET[(v >> 12U) & 63U];
        out += n > 1 ? ALPHABET[(v >> 6U) & 63U] : '=';
        out += n > 2 ? ALPHABET[v & 63U] : '=';
    }
}

std::optional<std::size_t> base64_decode(std::string_view text, char* out) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = !last ? 0 : text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int x = k >= 4 - static_cast<std::size_t>(pad) ? 0 : value_of(text[i + k]);
            if (x == NOT_BASE64) {
                return std::nullopt;
            }
            v = (v << 6U) | static_cast<unsigned>(x);
        }
        // Read all four before writing: `out` may be the text itself.
        out[n++] = static_cast<char>(v >> 16U);
        if (pad < 2) {
            out[n++] = static_cast<char>((v >> 8U) & 0xFFU);
        } else if ((v & 0xFFFFU) != 0) {
            return std::nullopt;
        }
        if (pad < 1) {
            out[n++] = static_cast<char>(v & 0xFFU);
        } else if ((v & 0xFFU) != 0) {
            return std::nullopt;
        }
    }
    return n;
}

}  // namespace quillet
