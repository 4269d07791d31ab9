/*
 * Scans a password file line by line to look up, remove or set entries. The lookups read until
 * they have what they need, while the changing operations pass every line they do not touch from
 * Reader to Writer. The functions for many users keep a map from each name still waited for to its
 * index, and erase a name at its first match, so the first entry counts and one pass serves the
 * whole list.
 */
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

// For "bob:abc:x" this gives "abc". The result is a view into `line` and lasts no longer than its
// text.
std::string_view hash_field(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    line.remove_prefix(colon + 1);
    return line.substr(0, line.find(':'));
}

std::optional<std::string> find_hash(Reader& in, std::string_view user) {
    std::string line;
    for (;;) {
        // The end is only noted here, because the line read along with it must still be examined.
        const bool end = getline(line, in) == 1;
        if (is_entry_of(line_text(line), user)) {
            return std::string(hash_field(line_text(line)));
        }
        if (end) {
            return std::nullopt;
        }
    }
}

std::vector<std::optional<std::string>> find_hashes(Reader& in,
                                                    const std::vector<std::string>& users) {
    // The keys are views into `users`, which must stay unchanged while the map is in use. If a
    // name is listed twice, emplace() keeps the first index and the second result stays empty.
    std::unordered_map<std::string_view, std::size_t> waiting;
    waiting.reserve(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        waiting.emplace(users[i], i);
    }
    std::vector<std::optional<std::string>> hashes(users.size());
    std::string line;
    // Stops reading as soon as no user is left to find.
    for (bool end = false; !end && !waiting.empty();) {
        end = getline(line, in) == 1;
        const std::string_view text = line_text(line);
        std::optional<std::string_view> name = entry_name(text);
        if (!name) {
            continue;
        }
        auto at = waiting.find(*name);
        if (at != waiting.end()) {
            hashes[at->second] = std::string(hash_field(text));
            waiting.erase(at);
        }
    }
    return hashes;
}

std::size_t delete_lines(Reader& in, Writer& out, std::string_view user) {
    std::string line;
    std::size_t removed = 0;
    auto entry = [user](std::string_view l) { return is_entry_of(l, user); };
    // Each true return leaves a matching line in `line`, not yet written; going on without writing
    // it is what deletes it.
    while (copy_lines(in, out, entry, line)) {
        ++removed;
    }
    return removed;
}

std::vector<bool> update_many(Reader& in, Writer& out, const std::vector<std::string>& users,
                              const LineFor& line_for) {
    std::unordered_map<std::string_view, std::size_t> waiting;
    waiting.reserve(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        waiting.emplace(users[i], i);
    }
    std::vector<bool> replaced(users.size(), false);
    std::size_t found = 0;
    // Has side effects: a match stores the user's index in `found` for the loop below and erases
    // the name. Later entries of that user therefore no longer match and are copied as they are.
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
        put_replacing(out, line_for(found, line_text(line)), line);
        replaced[found] = true;
    }
    // Once every user has been found, the remaining lines need no matching.
    copy_all(in, out);
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (!replaced[i]) {
            // Runs in the order of `users`, not of the map, whose order is unspecified. The
            // nullopt tells `line_for` that there is no old line.
            put_appended(out, line_for(i, std::nullopt));
        }
    }
    return replaced;
}

std::vector<bool> update_many(Reader& in, Writer& out, const std::vector<NewEntry>& entries) {
    std::vector<std::string> users;
    users.reserve(entries.size());
    for (const NewEntry& e : entries) {
        users.push_back(e.user);
    }
    // The new lines are ready beforehand, so the old line's text is ignored.
    return update_many(in, out, users, [&entries](std::size_t i, std::optional<std::string_view>) {
        return entries[i].line;
    });
}

}  // namespace quillet
