#include "lines/entry_line.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/failure.hpp"
#include "lines/byte_search.hpp"

namespace quillet {

namespace {

// A byte that no user name may hold: ':', LF, CR, EOT.
bool forbidden(char c) {
    return c == ':' || c == '\n' || c == '\r' || c == '\x04';
}

}  // namespace

void check_user_name(std::string_view user) {
    // One pass over the name: it is checked for every line of a list.
    if (std::any_of(user.begin(), user.end(), forbidden) || user.starts_with('#') ||
        user.starts_with("--")) {
        throw Failure(
            "Invalid user name: it must not contain ':', CR, LF or EOT, nor begin with '#' or "
            "'--'.");
    }
}

// The bytes at both ends of the name are looked at first, as most lines
// differ there.
bool has_name(std::string_view line, std::string_view user) {
    const std::size_t n = user.size();
    if (line.size() < n || (line.size() > n && line[n] != ':') ||
        (n > 0 && (line[0] != user[0] || line[n - 1] != user[n - 1]))) {
        return false;
    }
    return line.starts_with(user) && user.find(':') == std::string_view::npos;
}

std::string_view hash_field(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    line.remove_prefix(colon + 1);
    return line.substr(0, line.find(':'));
}

std::string entry_line(std::string_view user, std::string_view hash) {
    std::string line;
    entry_line(line, user, hash);
    return line;
}

void entry_line(std::string& line, std::string_view user, std::string_view hash) {
    line.resize(user.size() + hash.size() + 2);
    char* at = line.data();
    std::memcpy(at, user.data(), user.size());
    at += user.size();
    *at++ = ':';
    std::memcpy(at, hash.data(), hash.size());
    at[hash.size()] = '\n';
}

// user_ is only a view, so the caller's name must outlive this object; needle_ is a copy.
EntryOf::EntryOf(std::string_view user) : user_(user), needle_("\n" + std::string(user)) {}

// A line begins at p; every other line that begins in w follows a LF.
std::size_t EntryOf::candidate(std::string_view w, std::size_t p) const {
    if (w.substr(p).starts_with(user_)) {
        return p;
    }
    const std::size_t hit = find_bytes(w.substr(p), needle_);
    return hit == std::string_view::npos ? hit : p + hit + 1;
}

bool EntryOf::operator()(std::string_view text) const {
    return !text.empty() && text[0] != '#' && has_name(text, user_);
}

}  // namespace quillet
