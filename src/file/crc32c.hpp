// CRC-32C (the Castagnoli polynomial, as in iSCSI and ext4's metadata), which
// tells a journal that was written whole from one cut short or damaged.
//
// Calling sequence: start from 0 and feed the bytes in any pieces:
//     std::uint32_t c = 0;
//     c = crc32c(c, first);
//     c = crc32c(c, second);   // c is now the CRC-32C of first + second
// The result of "123456789" is 0xE3069283. It cannot fail.
//     crc32c_joined(crc32c(0, first), crc32c(0, second), second.size()) == c
#pragma once

#include <cstdint>
#include <string_view>

namespace quillet {

// The CRC-32C of the bytes fed so far (`crc`) followed by `bytes`.
std::uint32_t crc32c(std::uint32_t crc, std::string_view bytes);

// The CRC-32C of A followed by B, from the CRC-32C of A (`a`), that of B
// (`b`, each fed from 0) and B's length: pieces checksummed apart are joined
// without their bytes.
std::uint32_t crc32c_joined(std::uint32_t a, std::uint32_t b, std::uint64_t b_size);

}  // namespace quillet
