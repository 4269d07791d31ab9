/*
 * Runs one pass of a LineCopy over the lines, stopped by an EntryOf where a line names the user.
 * Each function then decides what becomes of that line: its hash is read, or it is replaced or
 * removed, while the other lines pass through. The difference is taken from the copier last, so a
 * throw on the way leaves the caller's untouched.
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
        // No line named the user, so the pass has reached the end and the new entry goes last.
        copy.append(make(Placement::appended, {}));
    }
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
    // Goes on past the first match, so that duplicates go too; 0 tells the caller that the user
    // had no entry.
    while (copy.copy_until(entry, line)) {
        copy.remove(line);
        ++removed;
    }
    if (difference != nullptr) {
        *difference = copy.difference();
    }
    return removed;
}

namespace {

// Locks or unlocks the entry whose text is `text`; false when it is so
// already, or holds no hash field.
bool lock_text(std::string& text, bool lock) {
    // Locking turns "ann:x" into "ann:!x" and "ann:" into "ann:!". Unlocking "ann:!!x" gives
    // "ann:!x", one mark a call. A field that begins with '*' counts as locked, yet unlocking
    // leaves it alone.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::size_t at = colon + 1;
    const bool locked = at < text.size() && (text[at] == '!' || text[at] == '*');
    if (lock && !locked) {
        text.insert(at, 1, '!');
        return true;
    }
    if (!lock && at < text.size() && text[at] == '!') {
        text.erase(at, 1);
        return true;
    }
    return false;
}

}  // namespace

LockOutcome lock_lines(Reader& in, Writer& out, std::string_view user, bool lock,
                       Difference* difference) {
    LineCopy copy(in, out);
    EntryOf entry(user);
    std::string line;
    std::string text;
    LockOutcome outcome;
    while (copy.copy_until(entry, line)) {
        ++outcome.lines;
        // A copy, because replace still needs the old line for its ending.
        text.assign(line_text(line));
        outcome.entries += text.find(':') == std::string::npos ? 0 : 1;
        outcome.changed += lock_text(text, lock) ? 1 : 0;
        text += '\n';
        copy.replace(line, text);  // with the line end it had
    }
    copy.copy_rest();
    if (difference != nullptr) {
        *difference = copy.difference();
    }
    return outcome;
}

bool replace_unchanged(Reader& in, Writer& out, std::string_view user, std::string_view stored,
                       std::string_view entry, Difference* difference) {
    LineCopy copy(in, out);
    EntryOf match(user);
    std::string old;
    // Compared before anything is replaced, so that an entry whose hash is no longer `stored` is
    // not overwritten. Only the first entry counts: a later duplicate that holds `stored` changes
    // nothing.
    if (!copy.copy_until(match, old) || hash_field(line_text(old)) != stored) {
        return false;
    }
    copy.replace(old, entry);
    copy.copy_rest();
    if (difference != nullptr) {
        *difference = copy.difference();
    }
    return true;
}

}  // namespace quillet
