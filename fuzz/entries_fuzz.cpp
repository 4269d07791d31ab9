// Fuzz target for the one pass over the file for many users (entries.hpp):
// update_many, delete_lines and find_hash run over the input from memory,
// and one of them (by the input's size) also through a descriptor that hands
// the bytes out in small reads, and each result is compared with a plain model written here on the
// line rules of model_lines.hpp: update_many for all the names, delete_lines
// for the first, find_hash for the last (for "" when there are none).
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
#include <vector>

#include "chunked.hpp"
#include "entries.hpp"
#include "lines.hpp"
#include "model_lines.hpp"

namespace {

using quillet::NewEntry;

// ---- The model -------------------------------------------------------------

struct Many {
    std::string output;
    std::vector<bool> replaced;
    bool operator==(const Many&) const = default;
};

Many model_many(std::string_view file, const std::vector<NewEntry>& entries) {
    Many m{"", std::vector<bool>(entries.size(), false)};
    for (const std::string& line : fuzz::model_lines(file)) {
        std::optional<std::string_view> name = fuzz::model_name(line);
        bool done = false;
        for (std::size_t i = 0; name && !done && i < entries.size(); ++i) {
            if (!m.replaced[i] && entries[i].user == *name) {
                m.output += entries[i].line;
                m.replaced[i] = done = true;
            }
        }
        if (!done) {
            m.output += line + "\n";
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!m.replaced[i]) {
            m.output += entries[i].line;
        }
    }
    return m;
}

struct Deleted {
    std::string output;
    std::size_t removed = 0;
    bool operator==(const Deleted&) const = default;
};

Deleted model_delete(std::string_view file, std::string_view user) {
    Deleted d;
    for (const std::string& line : fuzz::model_lines(file)) {
        if (fuzz::model_name(line) == user) {
            ++d.removed;
        } else {
            d.output += line + "\n";
        }
    }
    return d;
}

std::optional<std::string> model_find(std::string_view file, std::string_view user) {
    for (const std::string& line : fuzz::model_lines(file)) {
        if (fuzz::model_name(line) == user) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) {
                return std::string();
            }
            const std::string rest = line.substr(colon + 1);
            return rest.substr(0, rest.find(':'));
        }
    }
    return std::nullopt;
}

// ---- Running the program ---------------------------------------------------

Many run_many(quillet::Reader& in, const std::vector<NewEntry>& entries) {
    Many m;
    quillet::Writer out(m.output);
    m.replaced = quillet::update_many(in, out, entries);
    out.flush();
    return m;
}

Deleted run_delete(quillet::Reader& in, std::string_view user) {
    Deleted d;
    quillet::Writer out(d.output);
    d.removed = quillet::delete_lines(in, out, user);
    out.flush();
    return d;
}

// Runs `op` over `file` from memory and, when `in_reads`, in small reads;
// each must give `want`.
template <class Want, class Op>
void both_ways(const char* what, std::string_view file, const Want& want, Op op, bool in_reads) {
    quillet::Reader memory(file);
    const Want from_memory = op(memory);
    if (from_memory == want && (!in_reads || fuzz::with_chunked_reader(file, op) == want)) {
        return;
    }
    std::fprintf(stderr, "%s differs from the model (%s)\nfile: ", what,
                 from_memory == want ? "in small reads" : "from memory");
    for (unsigned char c : file) {
        std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
    }
    std::fprintf(stderr, "\n");
    std::abort();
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
    std::vector<NewEntry> entries;
    for (std::size_t at = 0; at < names.size() && entries.size() < MOST_USERS;) {
        const std::size_t lf = std::min(names.find('\n', at), names.size());
        const std::string user(names.substr(at, lf - at));
        at = lf + 1;
        bool repeated = false;
        for (const NewEntry& e : entries) {
            repeated = repeated || e.user == user;
        }
        if (fuzz::model_user_name(user) && !repeated) {
            entries.push_back({user, user + ":new" + std::to_string(entries.size()) + "\n"});
        }
    }

    // Small reads cost most: each input has them for one of the three.
    const std::size_t in_reads = size % 3;
    both_ways(
        "update_many", file, model_many(file, entries),
        [&](quillet::Reader& in) { return run_many(in, entries); }, in_reads == 0);
    std::vector<std::string> users;
    for (const NewEntry& e : entries) {
        users.push_back(e.user);
    }
    if (users.empty()) {
        users.push_back("");
    }
    both_ways(
        "delete_lines", file, model_delete(file, users[0]),
        [&](quillet::Reader& in) { return run_delete(in, users[0]); }, in_reads == 1);
    const std::string& last = users.back();
    both_ways(
        "find_hash", file, model_find(file, last),
        [&](quillet::Reader& in) { return quillet::find_hash(in, last); }, in_reads == 2);
    return 0;
}
