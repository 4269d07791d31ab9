#include "file/crc32c.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "base/processor.hpp"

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

// a * b mod the polynomial, both with x^0 in the top bit (as the register).
constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1U << 31; m != 0; m >>= 1) {
        if ((a & m) != 0) {
            product ^= b;
        }
        b = (b >> 1) ^ (POLYNOMIAL & (0U - (b & 1U)));
    }
    return product;
}

// x^n mod the polynomial.
constexpr std::uint32_t power_of_x(std::size_t n) {
    std::uint32_t p = 1U << 31;
    for (std::size_t i = 0; i < n; ++i) {
        p = (p >> 1) ^ (POLYNOMIAL & (0U - (p & 1U)));
    }
    return p;
}

#if defined(__x86_64__)

// The processor's CRC-32C instruction (SSE 4.2) takes eight bytes in one
// step, but each step waits for the last: three streams of STREAM bytes are
// taken side by side and joined, which is several times faster again. A
// stream's register from 0 joins the one before it as
// reg(s, A B) = reg(s, A) * x^(8 |B|) ^ reg(0, B), mod the polynomial.
constexpr std::size_t STREAM = 8192;

constexpr std::uint32_t PAST_STREAM = power_of_x(8 * STREAM);

std::uint64_t word_at(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The register `c` after `n` bytes at `p`.
__attribute__((target("sse4.2"))) std::uint32_t by_instruction(std::uint32_t c, const char* p,
                                                               std::size_t n) {
    for (; n >= 3 * STREAM; p += 3 * STREAM, n -= 3 * STREAM) {
        std::uint64_t c0 = c;
        std::uint64_t c1 = 0;
        std::uint64_t c2 = 0;
        for (std::size_t i = 0; i < STREAM; i += 8) {
            c0 = __builtin_ia32_crc32di(c0, word_at(p + i));
            c1 = __builtin_ia32_crc32di(c1, word_at(p + STREAM + i));
            c2 = __builtin_ia32_crc32di(c2, word_at(p + 2 * STREAM + i));
        }
        const auto joined =
            multiply(PAST_STREAM, static_cast<std::uint32_t>(c0)) ^ static_cast<std::uint32_t>(c1);
        c = multiply(PAST_STREAM, joined) ^ static_cast<std::uint32_t>(c2);
    }
    std::uint64_t c64 = c;
    for (; n >= 8; p += 8, n -= 8) {
        c64 = __builtin_ia32_crc32di(c64, word_at(p));
    }
    c = static_cast<std::uint32_t>(c64);
    for (; n > 0; ++p, --n) {
        c = __builtin_ia32_crc32qi(c, static_cast<unsigned char>(*p));
    }
    return c;
}

bool has_instruction() {
    static const bool has = processor::has_sse42();
    return has;
}

#endif

}  // namespace

std::uint32_t crc32c_joined(std::uint32_t a, std::uint32_t b, std::uint64_t b_size) {
    // a * x^(8 |B|) ^ b: the square of x^(8 2^k) gives x^(8 2^(k+1)).
    std::uint32_t shift = 1U << 31;
    for (std::uint32_t square = power_of_x(8); b_size != 0; b_size >>= 1) {
        if ((b_size & 1U) != 0) {
            shift = multiply(shift, square);
        }
        square = multiply(square, square);
    }
    return multiply(shift, a) ^ b;
}

std::uint32_t crc32c(std::uint32_t crc, std::string_view bytes) {
    std::uint32_t c = ~crc;
    const char* p = bytes.data();
    std::size_t n = bytes.size();
#if defined(__x86_64__)
    if (has_instruction()) {
        return ~by_instruction(c, p, n);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            w ^= c;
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
