/*
 * Builds one attribute line in full, choosing text or base64 by ldif_safe, and then folds it.
 * Folding comes last, so the name and the colons count towards the width.
 */
#include "lines/ldif_write.hpp"

#include "base/base64.hpp"

namespace quillet {
namespace {

// Appends `line` (without its LF) folded at LDIF_WIDTH bytes, then LF.
void fold(std::string& out, std::string_view line) {
    std::size_t take = line.size() < LDIF_WIDTH ? line.size() : LDIF_WIDTH;
    out.append(line.substr(0, take));
    for (std::size_t at = take; at < line.size(); at += take) {
        // The leading space takes one byte of the width: a line of 200 bytes becomes pieces of 76,
        // 75 and 49.
        take = line.size() - at < LDIF_WIDTH - 1 ? line.size() - at : LDIF_WIDTH - 1;
        out += "\n ";
        out.append(line.substr(at, take));
    }
    out += '\n';
}

}  // namespace

bool ldif_safe(std::string_view value) {
    if (value.empty()) {
        return true;
    }
    const char first = value.front();
    if (first == ' ' || first == ':' || first == '<' || value.back() == ' ') {
        return false;
    }
    for (const char c : value) {
        // char may be signed; bytes above 0x7f would then compare as negative.
        const auto u = static_cast<unsigned char>(c);
        if (u == 0 || u == '\n' || u == '\r' || u > 0x7f) {
            return false;
        }
    }
    return true;
}

void ldif_line(std::string& out, std::string_view name, std::string_view value) {
    std::string line(name);
    if (value.empty()) {
        line += ':';
    } else if (ldif_safe(value)) {
        line += ": ";
        line += value;
    } else {
        line += ":: ";
        base64_encode(value, line);
    }
    fold(out, line);
}

}  // namespace quillet
