// Fuzz target for the line handling of update mode, --delete, --verify and
// --rehash: update_lines, delete_lines, find_hash and replace_unchanged run
// over the input, once from
// memory and once through a descriptor that hands the bytes out in small
// reads (chunked.hpp), and what they give is compared with a plain model of
// the file format (model_lines.hpp: a line ends only at LF, every line that
// is not replaced or removed comes back byte for byte, the new entry ends as
// the line it replaces or, appended, as the last line), and the difference
// the loop tells with the bytes that differ between the input and the output,
// exactly. (update_many and several users: entries_fuzz.cpp.)
//
// Input: the user name, one NUL, then the password file's bytes. Without a
// NUL the whole input is the file and the name is empty. Names holding ':',
// LF, CR or EOT, or beginning with '#', are skipped: check_user_name refuses
// them before update_lines is reached (and a name from the command line holds
// no NUL).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunked.hpp"
#include "lines/buffered_io.hpp"
#include "lines/line_copy.hpp"
#include "lines/user_entry.hpp"
#include "model_lines.hpp"

namespace {

using fuzz::model_difference;
using fuzz::model_end;
using fuzz::model_lines;
using fuzz::model_text;

// ---- The model -------------------------------------------------------------

std::string fake_entry(std::string_view user) {
    return std::string(user) + ":abcdefghijklm\n";
}

// The fake entry without its LF.
std::string fake_text(std::string_view user) {
    return std::string(user) + ":abcdefghijklm";
}

struct Expected {
    std::string output;
    quillet::Placement where = quillet::Placement::appended;
    std::string replaced;  // the text of the line replaced
};

Expected model_update(std::string_view file, std::string_view user) {
    Expected e;
    bool found = false;
    for (const std::string& line : model_lines(file)) {
        const std::string text = model_text(line);
        if (!found && fuzz::model_name(text) == user) {
            e.output += fuzz::model_replacing(fake_text(user), line);
            e.where = quillet::Placement::replaced;
            e.replaced = text;
            found = true;
        } else {
            e.output += line;  // byte for byte
        }
    }
    if (!found) {
        fuzz::model_append(e.output, fake_text(user));
    }
    return e;
}

// An entry line of `user`, by its text.
bool model_is_entry(const std::string& text, std::string_view user) {
    return fuzz::model_name(text) == user;
}

// Every line but the entries of `user`.
std::string model_delete(std::string_view file, std::string_view user) {
    std::string output;
    for (const std::string& line : model_lines(file)) {
        if (!model_is_entry(model_text(line), user)) {
            output += line;
        }
    }
    return output;
}

// The hash field of the first entry of `user`, or "(none)".
std::string model_hash(std::string_view file, std::string_view user) {
    for (const std::string& line : model_lines(file)) {
        const std::string text = model_text(line);
        if (model_is_entry(text, user)) {
            return fuzz::model_hash_field(text);
        }
    }
    return "(none)";
}

// ---- Running the program ---------------------------------------------------

struct Result {
    std::string output;
    quillet::Placement where = quillet::Placement::appended;
    int calls = 0;
    quillet::Placement made_with = quillet::Placement::appended;
    std::string told;  // the replaced text the entry maker was given
    quillet::Difference difference;
};

Result run_update(quillet::Reader& in, std::string_view user) {
    Result r;
    quillet::Writer out(r.output);
    r.where = quillet::update_lines(
        in, out, user,
        [&](quillet::Placement p, std::string_view replaced) {
            ++r.calls;
            r.made_with = p;
            r.told = replaced;
            return fake_entry(user);
        },
        &r.difference);
    out.flush();
    return r;
}

struct Deleted {
    std::string output;
    quillet::Difference difference;
    std::string hash;  // find_hash's, or "(none)"
};

// delete_lines, and find_hash over the same bytes afterwards.
Deleted run_delete(quillet::Reader& in, std::string_view user) {
    Deleted r;
    quillet::Writer out(r.output);
    quillet::delete_lines(in, out, user, &r.difference);
    out.flush();
    return r;
}

// ---- Comparing -------------------------------------------------------------

std::string shown(std::string_view bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            s += "\\\\";
        } else if (c == '\n') {
            s += "\\n\n    ";
        } else if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

const char* name_of(quillet::Placement p) {
    return p == quillet::Placement::replaced ? "replaced" : "appended";
}

std::string shown(const quillet::Difference& d) {
    return std::to_string(d.old_size) + " -> " + std::to_string(d.new_size) + " bytes, from " +
           std::to_string(d.offset) + " to " + std::to_string(d.end);
}

void check(const char* how, std::string_view file, std::string_view user, const Expected& want,
           const Result& got) {
    const quillet::Difference difference = model_difference(file, want.output);
    if (got.output == want.output && got.where == want.where && got.calls == 1 &&
        got.made_with == want.where && got.told == want.replaced && got.difference == difference) {
        return;
    }
    std::fprintf(stderr, "update_lines (%s) differs from the model\n", how);
    std::fprintf(stderr, "user:     %s\n", shown(user).c_str());
    std::fprintf(stderr, "file:\n    %s\n", shown(file).c_str());
    std::fprintf(stderr, "expected: %s\n    %s\n", name_of(want.where), shown(want.output).c_str());
    std::fprintf(stderr, "got:      %s (entry made %d time(s), as %s)\n    %s\n",
                 name_of(got.where), got.calls, name_of(got.made_with), shown(got.output).c_str());
    std::fprintf(stderr, "replaced: expected %s, told %s\n", shown(want.replaced).c_str(),
                 shown(got.told).c_str());
    std::fprintf(stderr, "difference: expected %s, told %s\n", shown(difference).c_str(),
                 shown(got.difference).c_str());
    std::abort();
}

void check_delete(const char* how, std::string_view file, std::string_view user,
                  const Deleted& got) {
    const std::string want = model_delete(file, user);
    const std::string hash = model_hash(file, user);
    const quillet::Difference difference = model_difference(file, want);
    if (got.output == want && got.difference == difference && got.hash == hash) {
        return;
    }
    std::fprintf(stderr, "delete_lines or find_hash (%s) differs from the model\n", how);
    std::fprintf(stderr, "user:     %s\n", shown(user).c_str());
    std::fprintf(stderr, "file:\n    %s\n", shown(file).c_str());
    std::fprintf(stderr, "expected:\n    %s\n", shown(want).c_str());
    std::fprintf(stderr, "got:\n    %s\n", shown(got.output).c_str());
    std::fprintf(stderr, "difference: expected %s, told %s\n", shown(difference).c_str(),
                 shown(got.difference).c_str());
    std::fprintf(stderr, "hash: expected %s, found %s\n", shown(hash).c_str(),
                 shown(got.hash).c_str());
    std::abort();
}

std::string found_hash(quillet::Reader& in, std::string_view user) {
    const std::optional<std::string> hash = quillet::find_hash(in, user);
    return hash ? *hash : "(none)";
}

// replace_unchanged, in small reads when `chunked`: given the hash field the
// user's first entry holds, what update_lines gives when it replaces (and
// the same difference); given another, or without an entry, false.
void check_rehash(std::string_view file, std::string_view user, const Expected& want,
                  bool chunked) {
    const std::string stored = model_hash(file, user);
    for (const bool other : {false, true}) {
        const std::string asked = other ? stored + "x" : stored;
        struct Rehashed {
            bool done = false;
            std::string output;
            quillet::Difference difference;
        };
        const auto run = [&](quillet::Reader& in) {
            Rehashed r;
            quillet::Writer out(r.output);
            r.done = quillet::replace_unchanged(in, out, user, asked, fake_entry(user),
                                                &r.difference);
            out.flush();
            return r;
        };
        quillet::Reader memory(file);
        const Rehashed got = chunked ? fuzz::with_chunked_reader(file, run) : run(memory);
        const bool replaced = want.where == quillet::Placement::replaced && !other;
        if (got.done == replaced &&
            (!replaced || (got.output == want.output &&
                           got.difference == model_difference(file, want.output)))) {
            continue;
        }
        std::fprintf(stderr, "replace_unchanged (%s) differs from the model\n",
                     chunked ? "in small reads" : "from memory");
        std::fprintf(stderr, "user:     %s\nhash:     %s\n", shown(user).c_str(),
                     shown(asked).c_str());
        std::fprintf(stderr, "file:\n    %s\n", shown(file).c_str());
        std::fprintf(stderr, "expected: %s\ngot:      %s\n    %s\n", replaced ? "replaced" : "false",
                     got.done ? "replaced" : "false", shown(got.output).c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view user;
    std::string_view file = input;
    if (std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
        user = input.substr(0, nul);
        file = input.substr(nul + 1);
    }
    if (!fuzz::model_user_name(user)) {
        return 0;
    }
    const Expected want = model_update(file, user);

    quillet::Reader memory(file);
    check("from memory", file, user, want, run_update(memory, user));
    check("in small reads", file, user, want,
          fuzz::with_chunked_reader(file,
                                    [user](quillet::Reader& in) { return run_update(in, user); }));

    quillet::Reader again(file);
    Deleted deleted = run_delete(again, user);
    quillet::Reader search(file);
    deleted.hash = found_hash(search, user);
    check_delete("from memory", file, user, deleted);
    deleted = fuzz::with_chunked_reader(
        file, [user](quillet::Reader& in) { return run_delete(in, user); });
    deleted.hash = fuzz::with_chunked_reader(
        file, [user](quillet::Reader& in) { return found_hash(in, user); });
    check_delete("in small reads", file, user, deleted);

    check_rehash(file, user, want, size % 2 == 0);
    return 0;
}
