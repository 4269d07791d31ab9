// For the fuzz targets' reports: bytes written on one line of standard error,
// printable ASCII as it is and every other byte (and '\') as "\xHH".
#pragma once

#include <cstdio>
#include <string_view>

namespace fuzz {

inline void show_bytes(const char* name, std::string_view bytes) {
    std::fprintf(stderr, "%s: ", name);
    for (unsigned char c : bytes) {
        std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
    }
    std::fprintf(stderr, "\n");
}

}  // namespace fuzz
