// Fuzz target for the operations on many users' entries and the other passes
// over the whole file (many_entries.hpp, user_entry.hpp, entry_lines.hpp):
// update_many, delete_lines, find_hashes, find_hash, lock_lines (--lock and
// --unlock) and the entry lines that --list and --check read (EntryLines,
// with hash_field) run over the input from memory, and one of them (by the
// input's size) also through a descriptor that hands the bytes out in small
// reads (chunked.hpp). Each result is compared with a plain model written
// here on the line rules of model_lines.hpp, and the difference each pass
// tells with the bytes that differ: exactly for delete_lines, covering them
// for update_many and lock_lines, which replace several lines.
//
// Input: user names separated by LF, one NUL, then the password file's bytes
// (without a NUL the whole input is the file, and there are no names). Names
// that an entry line cannot hold are left out (they are refused before any
// file is read), and so are repeated ones (a batch list refuses them); at
// most 8 are taken.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunked.hpp"
#include "lines/buffered_io.hpp"
#include "lines/entry_line.hpp"
#include "lines/entry_lines.hpp"
#include "lines/line_copy.hpp"
#include "lines/many_entries.hpp"
#include "lines/user_entry.hpp"
#include "model_lines.hpp"

namespace {

using fuzz::model_difference;
using fuzz::model_lines;
using fuzz::model_name;
using fuzz::model_text;
using quillet::Difference;

// The new entry line's text of the `i`th user.
std::string new_text(const std::string& user, std::size_t i) {
    return user + ":new" + std::to_string(i);
}

// ---- The model -------------------------------------------------------------

// update_many: the output, for each user whether its entry was replaced, and
// the text of the line replaced.
struct Many {
    std::string output;
    std::vector<bool> replaced;
    std::vector<std::optional<std::string>> told;
    Difference difference;
    bool operator==(const Many& o) const { return output == o.output && replaced == o.replaced; }
};

// The first entry of each user replaced by its new line, ending as the old
// line ended; the users without one appended in their order.
Many model_many(std::string_view file, const std::vector<std::string>& users) {
    Many m{"",
           std::vector<bool>(users.size(), false),
           std::vector<std::optional<std::string>>(users.size()),
           {}};
    for (const std::string& line : model_lines(file)) {
        const std::string text = model_text(line);
        const std::optional<std::string> name = model_name(text);
        bool done = false;
        for (std::size_t i = 0; name && !done && i < users.size(); ++i) {
            if (!m.replaced[i] && users[i] == *name) {
                m.output += fuzz::model_replacing(new_text(users[i], i), line);
                m.replaced[i] = done = true;
                m.told[i] = text;
            }
        }
        if (!done) {
            m.output += line;
        }
    }
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (!m.replaced[i]) {
            fuzz::model_append(m.output, new_text(users[i], i));
        }
    }
    return m;
}

struct Deleted {
    std::string output;
    std::size_t removed = 0;
    Difference difference;
    bool operator==(const Deleted&) const = default;
};

Deleted model_delete(std::string_view file, std::string_view user) {
    Deleted d;
    for (const std::string& line : model_lines(file)) {
        if (model_name(model_text(line)) == user) {
            ++d.removed;
        } else {
            d.output += line;
        }
    }
    d.difference = model_difference(file, d.output);
    return d;
}

std::optional<std::string> model_find(std::string_view file, std::string_view user) {
    for (const std::string& line : model_lines(file)) {
        const std::string text = model_text(line);
        if (model_name(text) == user) {
            return fuzz::model_hash_field(text);
        }
    }
    return std::nullopt;
}

// lock_lines: every entry of the user, its hash field given a '!' first
// (lock) unless it begins with '!' or '*', or one '!' taken from its front
// (unlock); an entry without ':' as it is. Every entry line is written anew
// (so a last one without a line end gets one); the count of entries and of
// those changed.
struct Locked {
    std::string output;
    std::size_t found = 0;
    std::size_t entries = 0;  // of those found, the lines with a ':'
    std::size_t changed = 0;
    Difference difference;
    bool operator==(const Locked& o) const {
        return output == o.output && found == o.found && entries == o.entries &&
               changed == o.changed;
    }
};

Locked model_lock(std::string_view file, std::string_view user, bool lock) {
    Locked l;
    for (const std::string& line : model_lines(file)) {
        std::string text = model_text(line);
        if (model_name(text) != user) {
            l.output += line;
            continue;
        }
        ++l.found;
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            ++l.entries;
            const char first = colon + 1 < text.size() ? text[colon + 1] : '\0';
            if (lock && first != '!' && first != '*') {
                text.insert(colon + 1, "!");
                ++l.changed;
            } else if (!lock && first == '!') {
                text.erase(colon + 1, 1);
                ++l.changed;
            }
        }
        l.output += fuzz::model_replacing(text, line);
    }
    return l;
}

// The list: the name and hash field of every entry line, in order.
using Listed = std::vector<std::pair<std::string, std::string>>;

Listed model_list(std::string_view file) {
    Listed rows;
    for (const std::string& line : model_lines(file)) {
        const std::string text = model_text(line);
        if (const std::optional<std::string> name = model_name(text)) {
            rows.emplace_back(*name, fuzz::model_hash_field(text));
        }
    }
    return rows;
}

// ---- Running the program ---------------------------------------------------

Many run_many(quillet::Reader& in, const std::vector<std::string>& users, bool entries) {
    Many m;
    m.told.resize(users.size());
    std::vector<int> calls(users.size(), 0);
    quillet::Writer out(m.output);
    if (entries) {
        // The overload with the lines made beforehand: no replaced text told.
        std::vector<quillet::NewEntry> lines;
        for (std::size_t i = 0; i < users.size(); ++i) {
            lines.push_back({users[i], new_text(users[i], i) + "\n"});
        }
        m.replaced = quillet::update_many(in, out, lines, &m.difference);
    } else {
        m.replaced = quillet::update_many(
            in, out, users,
            [&](std::size_t i, std::optional<std::string_view> replaced, std::string& line) {
                if (i >= users.size() || ++calls[i] > 1) {
                    std::fprintf(stderr, "update_many: the line of user %zu asked for again\n", i);
                    std::abort();
                }
                if (replaced) {
                    m.told[i] = std::string(*replaced);
                }
                line = new_text(users[i], i) + "\n";
            },
            &m.difference);
    }
    out.flush();
    if (entries) {
        m.told.assign(users.size(), std::nullopt);
    }
    return m;
}

Deleted run_delete(quillet::Reader& in, std::string_view user) {
    Deleted d;
    quillet::Writer out(d.output);
    d.removed = quillet::delete_lines(in, out, user, &d.difference);
    out.flush();
    return d;
}

Locked run_lock(quillet::Reader& in, std::string_view user, bool lock) {
    Locked l;
    quillet::Writer out(l.output);
    const quillet::LockOutcome outcome = quillet::lock_lines(in, out, user, lock, &l.difference);
    l.found = outcome.lines;
    l.entries = outcome.entries;
    l.changed = outcome.changed;
    out.flush();
    return l;
}

// Every entry line, kept whole.
Listed run_list(quillet::Reader& in) {
    Listed rows;
    quillet::EntryLines entries(in, std::string::npos);
    while (entries.next()) {
        rows.emplace_back(std::string(entries.name()), std::string(quillet::hash_field(entries.text())));
    }
    return rows;
}

// ---- Comparing -------------------------------------------------------------

[[noreturn]] void fail(const char* what, const char* how, std::string_view file) {
    std::fprintf(stderr, "%s differs from the model (%s)\nfile: ", what, how);
    for (unsigned char c : file) {
        std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

// Runs `op` over `file` from memory and, when `in_reads`, in small reads;
// each must give `want`, and pass `also` (the difference).
template <class Want, class Op, class Also>
void both_ways(const char* what, std::string_view file, const Want& want, Op op, bool in_reads,
               Also also) {
    quillet::Reader memory(file);
    const Want from_memory = op(memory);
    if (!(from_memory == want) || !also(from_memory)) {
        fail(what, "from memory", file);
    }
    if (in_reads) {
        const Want chunked = fuzz::with_chunked_reader(file, op);
        if (!(chunked == want) || !also(chunked)) {
            fail(what, "in small reads", file);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t MOST_USERS = 8;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view names;
    std::string_view file = input;
    if (std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
        names = input.substr(0, nul);
        file = input.substr(nul + 1);
    }
    std::vector<std::string> users;
    for (std::size_t at = 0; at < names.size() && users.size() < MOST_USERS;) {
        const std::size_t lf = std::min(names.find('\n', at), names.size());
        std::string user(names.substr(at, lf - at));
        at = lf + 1;
        bool repeated = false;
        for (const std::string& u : users) {
            repeated = repeated || u == user;
        }
        if (fuzz::model_user_name(user) && !repeated) {
            users.push_back(std::move(user));
        }
    }

    // Small reads cost most: each input has them for one of the passes.
    const std::size_t in_reads = size % 5;
    const Many many = model_many(file, users);
    const Difference many_exact = model_difference(file, many.output);
    both_ways(
        "update_many", file, many,
        [&](quillet::Reader& in) { return run_many(in, users, size % 2 == 0); }, in_reads == 0,
        [&](const Many& got) {
            Many want = many;
            if (size % 2 == 0) {
                want.told.assign(users.size(), std::nullopt);
            }
            return got.told == want.told && fuzz::model_covers(got.difference, many_exact);
        });

    const std::string first = users.empty() ? "" : users[0];
    const std::string last = users.empty() ? "" : users.back();
    const Deleted deleted = model_delete(file, first);
    both_ways(
        "delete_lines", file, deleted, [&](quillet::Reader& in) { return run_delete(in, first); },
        in_reads == 1, [](const Deleted&) { return true; });

    std::vector<std::optional<std::string>> hashes;
    for (const std::string& u : users) {
        hashes.push_back(model_find(file, u));
    }
    both_ways(
        "find_hashes", file, hashes,
        [&](quillet::Reader& in) { return quillet::find_hashes(in, users); }, in_reads == 2,
        [](const auto&) { return true; });
    both_ways(
        "find_hash", file, model_find(file, last),
        [&](quillet::Reader& in) { return quillet::find_hash(in, last); }, in_reads == 2,
        [](const auto&) { return true; });

    const bool lock = size % 3 != 0;
    const Locked locked = model_lock(file, last, lock);
    const Difference lock_exact = model_difference(file, locked.output);
    both_ways(
        lock ? "lock_lines (lock)" : "lock_lines (unlock)", file, locked,
        [&](quillet::Reader& in) { return run_lock(in, last, lock); }, in_reads == 3,
        [&](const Locked& got) {
            return locked.found > 1 ? fuzz::model_covers(got.difference, lock_exact)
                                    : got.difference == lock_exact;
        });

    both_ways(
        "the entry lines", file, model_list(file), [](quillet::Reader& in) { return run_list(in); },
        in_reads == 4, [](const auto&) { return true; });
    return 0;
}
