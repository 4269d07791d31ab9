/*
 * Builds two forms of a user name, each in one pass: an escaped one to write and a folded one to
 * compare.
 */
#include "lines/dn_value.hpp"

namespace quillet {

std::string dn_value(std::string_view name) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size() + 8);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == name.size() && c == ' ');
        // Tested before the plain backslash case, so these bytes get hex digits alone: '=' (0x3d)
        // becomes \3d.
        if (c < 0x20 || c == 0x7f || c == '=') {
            out += '\\';
            out += HEX[c >> 4U];
            out += HEX[c & 15U];
            continue;
        }
        if (edge ||
            std::string_view("\"+,;<>\\").find(static_cast<char>(c)) != std::string_view::npos) {
            out += '\\';
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string dn_key(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    bool space = false;
    for (const char c : name) {
        if (c == ' ') {
            // A space is only remembered here and written before the next other byte, so those at
            // either end vanish: " Al  Bo " gives "al bo".
            space = !key.empty();
            continue;
        }
        if (space) {
            key += ' ';
            space = false;
        }
        key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

}  // namespace quillet
