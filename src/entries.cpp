#include "entries.hpp"

#include <unordered_map>

#include "lines.hpp"
#include "update.hpp"

namespace quillet {
namespace {

// The entry rule of update_lines, so that every operation finds the same lines.
bool is_entry_of(std::string_view line, std::string_view user) {
    return !line.empty() && line[0] != '#' && names(line, user);
}

}  // namespace

std::optional<std::string_view> entry_name(std::string_view line) {
    if (line.empty() || line[0] == '#') {
        return std::nullopt;
    }
    return line.substr(0, line.find(':'));
}

std::optional<std::string> find_hash(Reader& in, std::string_view user) {
    std::string line;
    for (;;) {
        const bool end = getline(line, in) == 1;
        if (end && line.empty()) {
            return std::nullopt;
        }
        if (is_entry_of(line, user)) {
            std::string_view rest = line;
            std::size_t colon = rest.find(':');
            if (colon == std::string_view::npos) {
                return std::string();
            }
            rest.remove_prefix(colon + 1);
            return std::string(rest.substr(0, rest.find(':')));
        }
        if (end) {
            return std::nullopt;
        }
    }
}

std::size_t delete_lines(Reader& in, Writer& out, std::string_view user) {
    std::string line;
    std::size_t removed = 0;
    auto entry = [user](std::string_view l) { return is_entry_of(l, user); };
    while (copy_lines(in, out, entry, line)) {
        ++removed;
    }
    return removed;
}

std::vector<bool> update_many(Reader& in, Writer& out, const std::vector<NewEntry>& entries) {
    std::unordered_map<std::string_view, std::size_t> waiting;
    waiting.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        waiting.emplace(entries[i].user, i);
    }
    std::vector<bool> replaced(entries.size(), false);
    std::size_t found = 0;
    auto listed = [&](std::string_view l) {
        std::optional<std::string_view> name = entry_name(l);
        if (!name) {
            return false;
        }
        auto at = waiting.find(*name);
        if (at == waiting.end()) {
            return false;
        }
        found = at->second;
        waiting.erase(at);
        return true;
    };
    std::string line;
    while (!waiting.empty() && copy_lines(in, out, listed, line)) {
        out.write(entries[found].line);
        replaced[found] = true;
    }
    copy_all(in, out, line);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!replaced[i]) {
            out.write(entries[i].line);
        }
    }
    return replaced;
}

}  // namespace quillet
