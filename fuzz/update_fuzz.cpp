// Fuzz target for update mode's line handling: update_lines runs over the
// input, once from memory and once through a descriptor that hands the bytes
// out in small reads, and both outputs are compared with a plain model of the
// file format written here on its own.
//
// Input: the user name, one NUL, then the password file's bytes. Without a
// NUL the whole input is the file and the name is empty. Names holding ':',
// LF, CR or EOT are skipped: check_user_name refuses them before update_lines
// is reached (and a name from the command line holds no NUL).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chunked.hpp"
#include "lines.hpp"
#include "model_lines.hpp"
#include "update.hpp"

namespace {

// ---- The model -------------------------------------------------------------

std::string fake_entry(std::string_view user) {
    return std::string(user) + ":abcdefghijklm\n";
}

struct Expected {
    std::string output;
    quillet::Placement where = quillet::Placement::appended;
};

Expected model_update(std::string_view file, std::string_view user) {
    Expected e{"", quillet::Placement::appended};
    bool found = false;
    for (const std::string& line : fuzz::model_lines(file)) {
        if (!found && fuzz::model_name(line) == user) {
            e.output += fake_entry(user);
            e.where = quillet::Placement::replaced;
            found = true;
        } else {
            e.output += line;
            e.output += '\n';
        }
    }
    if (!found) {
        e.output += fake_entry(user);
    }
    return e;
}

// ---- Running the program ---------------------------------------------------

struct Result {
    std::string output;
    quillet::Placement where = quillet::Placement::appended;
    int calls = 0;
    quillet::Placement made_with = quillet::Placement::appended;
};

Result run_update(quillet::Reader& in, std::string_view user) {
    Result r;
    quillet::Writer out(r.output);
    r.where = quillet::update_lines(in, out, user, [&](quillet::Placement p, quillet::Writer& w) {
        ++r.calls;
        r.made_with = p;
        w.write(fake_entry(user));
    });
    out.flush();
    return r;
}

Result run_update_chunked(std::string_view file, std::string_view user) {
    return fuzz::with_chunked_reader(file,
                                     [&](quillet::Reader& in) { return run_update(in, user); });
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

void check(const char* how, std::string_view file, std::string_view user, const Expected& want,
           const Result& got) {
    if (got.output == want.output && got.where == want.where && got.calls == 1 &&
        got.made_with == want.where) {
        return;
    }
    std::fprintf(stderr, "update_lines (%s) differs from the model\n", how);
    std::fprintf(stderr, "user:     %s\n", shown(user).c_str());
    std::fprintf(stderr, "file:\n    %s\n", shown(file).c_str());
    std::fprintf(stderr, "expected: %s\n    %s\n", name_of(want.where), shown(want.output).c_str());
    std::fprintf(stderr, "got:      %s (entry made %d time(s), as %s)\n    %s\n",
                 name_of(got.where), got.calls, name_of(got.made_with), shown(got.output).c_str());
    std::abort();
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
    check("in small reads", file, user, want, run_update_chunked(file, user));
    return 0;
}
