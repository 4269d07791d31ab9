/*
 * Turns a stored hash's method and cost, and a user name, into text for report lines, with a fixed
 * word or mark where a hash has nothing to show.
 */
#include "cli/entry_view.hpp"

#include "password/methods.hpp"

namespace quillet {

const char* method_name(const StoredHash& stored) {
    return stored.method && stored.well_formed ? info(*stored.method).name : "unknown";
}

std::string cost_text(const StoredHash& stored) {
    return stored.cost && stored.well_formed ? std::to_string(*stored.cost) : "-";
}

std::string printable(std::string_view name) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a "\x09" in the output can only stand for a tab byte:
        // 0x09 gives the digits HEX[0] and HEX[9].
        if (byte < 0x20 || byte >= 0x7f || c == '\\') {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace quillet
