/*
 * Computes CRC-32C with tables built at compile time. On a little-endian machine crc32c() takes
 * eight bytes per step, and the byte loop finishes the tail; elsewhere the byte loop does all the
 * work, with the same result.
 */
#include "crc32c.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace quillet {
namespace {

constexpr std::uint32_t POLYNOMIAL = 0x82F63B78;  // 0x1EDC6F41, bits reversed

// TABLES[0] is the usual byte-at-a-time table; TABLES[k] advances a byte
// through k more zero bytes, so that eight bytes are taken in one step.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives a mask of all ones when the low bit is set and zero otherwise,
            // so the polynomial is applied without a branch.
            c = (c >> 1) ^ (POLYNOMIAL & (0U - (c & 1U)));
        }
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
    }
    return t;
}

constexpr Tables TABLES = make_tables();

}  // namespace

std::uint32_t crc32c(std::uint32_t crc, std::string_view bytes) {
    // Undoes the inversion of the final return, so a result can be passed back in to continue over
    // further bytes; a new sum starts from 0.
    std::uint32_t c = ~crc;
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            w ^= c;
            // The lowest byte of w came first in memory and has seven more after it, hence
            // TABLES[7]; the last byte has none and uses TABLES[0].
            c = TABLES[7][w & 0xFF] ^ TABLES[6][(w >> 8) & 0xFF] ^ TABLES[5][(w >> 16) & 0xFF] ^
                TABLES[4][(w >> 24) & 0xFF] ^ TABLES[3][(w >> 32) & 0xFF] ^
                TABLES[2][(w >> 40) & 0xFF] ^ TABLES[1][(w >> 48) & 0xFF] ^ TABLES[0][w >> 56];
        }
    }
    for (; n > 0; ++p, --n) {
        c = TABLES[0][(c ^ static_cast<unsigned char>(*p)) & 0xFF] ^ (c >> 8);
    }
    return ~c;
}

}  // namespace quillet
