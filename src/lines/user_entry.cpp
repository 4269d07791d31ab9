/*
 * Finds, sets or removes one user's entry in a single pass over the lines. Each function pairs a
 * LineCopy with an EntryOf for the user; copy_until hands over a matching line in `line`, and the
 * function decides what becomes of it.
 */
#include "lines/user_entry.hpp"

#include <string>

#include "lines/entry_line.hpp"
#include "lines/line_copy.hpp"
#include "lines/line_rules.hpp"

namespace quillet {

std::optional<std::string> find_hash(Reader& in, std::string_view user) {
    LineCopy search(in);
    EntryOf entry(user);
    std::string line;
    if (!search.copy_until(entry, line)) {
        return std::nullopt;
    }
    return std::string(hash_field(line_text(line)));
}

Placement update_lines(Reader& in, Writer& out, std::string_view user, const EntryMaker& make,
                       Difference* difference) {
    LineCopy copy(in, out);
    EntryOf entry(user);
    std::string line;
    Placement where = Placement::appended;
    if (copy.copy_until(entry, line)) {
        copy.replace(line, make(Placement::replaced, line_text(line)));
        copy.copy_rest();
        where = Placement::replaced;
    } else {
        copy.append(make(Placement::appended, {}));
    }
    // Reached only on success: when `make` throws, `*difference` keeps its old value.
    if (difference != nullptr) {
        *difference = copy.difference();
    }
    return where;
}

std::size_t delete_lines(Reader& in, Writer& out, std::string_view user, Difference* difference) {
    LineCopy copy(in, out);
    EntryOf entry(user);
    std::string line;
    std::size_t removed = 0;
    // The search resumes after each removal, so duplicates go too: two entries give 2, none gives
    // 0.
    while (copy.copy_until(entry, line)) {
        copy.remove(line);
        ++removed;
    }
    if (difference != nullptr) {
        *difference = copy.difference();
    }
    return removed;
}

}  // namespace quillet
