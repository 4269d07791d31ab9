/*
 * Renders names, methods and costs as report text. append_shown passes a name straight through
 * when a compile-time table finds each byte plain, and has shown_name build a string otherwise.
 */
#include "cli/entry_view.hpp"

#include <algorithm>
#include <array>

#include "password/methods.hpp"

namespace quillet {
namespace {

// The bytes that printable() leaves as they are, by their value.
constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain{};
    // Must agree with what printable() leaves unchanged, or the shortcut would show a name
    // differently.
    for (int b = 0x20; b < 0x7f; ++b) {
        plain[static_cast<std::size_t>(b)] = b != '\\';
    }
    return plain;
}();

// An empty name counts as plain. The cast keeps bytes from 0x80 up from becoming negative indexes
// where char is signed.
bool plain(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return PLAIN[static_cast<unsigned char>(c)]; });
}

}  // namespace

const char* method_name(const StoredHash& stored) {
    return stored.method && stored.well_formed ? info(*stored.method).name : "unknown";
}

std::string cost_text(const StoredHash& stored) {
    return stored.cost && stored.well_formed ? std::to_string(*stored.cost) : "-";
}

std::string shown_name(std::string_view name, bool cut) {
    return cut ? printable(name) + "..." : printable(name);
}

void append_shown(Writer& out, std::string_view name, bool cut) {
    out.write(!cut && plain(name) ? name : std::string_view(shown_name(name, cut)));
}

void append_shown(std::string& out, std::string_view name, bool cut) {
    out.append(!cut && plain(name) ? name : std::string_view(shown_name(name, cut)));
}

}  // namespace quillet
