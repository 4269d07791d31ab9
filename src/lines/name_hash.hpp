// A hash of the names of entries, for the tables that find names in one
// pass over a file (many_entries.cpp, first_lines.hpp): a few instructions
// per 8 bytes of the name, its bits well mixed. Not made to stand up to
// names chosen to meet: a table that uses it gets slower, never wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillet {

// The hash of `name` (its last steps are those of MurmurHash3's finalizer).
inline std::uint64_t name_hash(std::string_view name) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ name.size();
    while (name.size() >= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, name.data(), 8);
        h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
        name.remove_prefix(8);
    }
    // The last 0 to 7 bytes: two words of 4 that may overlap, or 1 to 3 bytes.
    const std::size_t n = name.size();
    std::uint64_t w = 0;
    if (n >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, name.data(), 4);
        std::memcpy(&last, name.data() + n - 4, 4);
        w = (std::uint64_t{first} << 32) | last;
    } else if (n > 0) {
        const auto byte = [&name](std::size_t i) {
            return std::uint64_t{static_cast<unsigned char>(name[i])};
        };
        w = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
    }
    h ^= w;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

}  // namespace quillet
