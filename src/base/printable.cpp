#include "base/printable.hpp"

#include <algorithm>

namespace quillet {
namespace {

// A byte that stands for itself.
inline bool plain(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f && c != '\\';
}

}  // namespace

std::string printable(std::string_view name) {
    static constexpr char HEX[] = "0123456789abcdef";
    // The run of plain bytes at the front, most often the whole name, in one copy.
    const auto first = std::find_if_not(name.begin(), name.end(), [](char c) { return plain(c); });
    std::string out(name.begin(), first);
    if (first == name.end()) {
        return out;
    }
    out.reserve(name.size() + 8);
    for (auto at = first; at != name.end(); ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (!plain(*at)) {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        } else {
            out += *at;
        }
    }
    return out;
}

}  // namespace quillet
