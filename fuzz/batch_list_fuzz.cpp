// Fuzz target for the list of a batch run (batch_list.hpp): parse_list
// reads the input, and its answer is compared with a plain model of the
// list's rules written here: the same entries in the same order, or a
// refusal naming the same line. An accepted list, written out again as
// "user:password" lines, must read back as the same entries.
//
// Input: one byte that picks the hash method (modulo their number; the
// method sets the longest password), then the list's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "batch_list.hpp"
#include "failure.hpp"

namespace {

using quillet::Method;

// ---- The model -------------------------------------------------------------

std::size_t longest_password(Method m) {
    return m == Method::des ? 8 : m == Method::bcrypt ? 72 : 255;
}

struct Row {
    int line;
    std::string user;
    std::string password;
    bool operator==(const Row&) const = default;
};

// The entries of a list, or the number of the first line that refuses it.
struct Verdict {
    std::vector<Row> rows;
    int refused = 0;
};

// Whether `line` (without its line end) is refused as an entry line.
bool refused(std::string_view user, std::string_view password, Method method) {
    return user.find_first_of(std::string_view("\0\r\x04", 3)) != user.npos ||
           password.size() > longest_password(method) || password.find('\0') != password.npos;
}

Verdict model(std::string_view text, Method method) {
    Verdict v;
    std::set<std::string_view> seen;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++number;
        const std::size_t lf = text.find('\n', at);
        std::string_view line = text.substr(at, lf == text.npos ? text.npos : lf - at);
        at = lf == text.npos ? text.size() : lf + 1;
        if (lf != text.npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == line.npos || refused(line.substr(0, colon), line.substr(colon + 1), method) ||
            !seen.insert(line.substr(0, colon)).second) {
            v.refused = number;
            v.rows.clear();
            return v;
        }
        v.rows.push_back(
            {number, std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
    return v;
}

// ---- Running the program ---------------------------------------------------

Verdict run_parse(std::string_view text, Method method) {
    quillet::SecretBuffer buffer;
    buffer.append(text);
    Verdict v;
    try {
        for (const quillet::ListEntry& e : quillet::parse_list(buffer, "list", method)) {
            const char* begin = buffer.data();
            if (e.password < begin || e.password + e.size >= begin + buffer.size() + 1 ||
                e.password[e.size] != '\0') {
                std::fprintf(stderr, "parse_list: a password outside the list or not ended\n");
                std::abort();
            }
            v.rows.push_back({e.line, e.user, std::string(e.password, e.size)});
        }
    } catch (const quillet::Failure& failure) {
        const std::string_view what = failure.what();
        int line = 0;
        if (std::sscanf(failure.what(), "Line %d of list: ", &line) != 1 || line <= 0 ||
            !what.starts_with("Line " + std::to_string(line) + " of list: ")) {
            std::fprintf(stderr, "parse_list: an unexpected failure: %s\n", failure.what());
            std::abort();
        }
        v.refused = line;
    }
    return v;
}

// ---- Comparing -------------------------------------------------------------

void show(const char* name, std::string_view bytes) {
    std::fprintf(stderr, "%s: ", name);
    for (unsigned char c : bytes) {
        std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
    }
    std::fprintf(stderr, "\n");
}

void show(const char* name, const Verdict& v) {
    std::fprintf(stderr, "%s: refused at line %d, %zu entries\n", name, v.refused, v.rows.size());
    for (const Row& r : v.rows) {
        std::fprintf(stderr, "  line %d\n", r.line);
        show("  user", r.user);
        show("  password", r.password);
    }
}

void compare(const char* what, std::string_view text, Method method, const Verdict& want) {
    const Verdict got = run_parse(text, method);
    if (got.rows == want.rows && got.refused == want.refused) {
        return;
    }
    std::fprintf(stderr, "parse_list (%s, method %d) differs from the model\n", what,
                 static_cast<int>(method));
    show("list", text);
    show("expected", want);
    show("got", got);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto method = static_cast<Method>(data[0] % 6);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Verdict want = model(text, method);
    compare("the input", text, method, want);
    if (want.refused == 0) {
        // Written out again, one "user:password" line each, it reads the same.
        std::string again;
        Verdict same;
        for (const Row& r : want.rows) {
            // A password that ends in CR needs the CR LF line end.
            again += r.user + ":" + r.password + (r.password.ends_with('\r') ? "\r\n" : "\n");
            same.rows.push_back({static_cast<int>(same.rows.size()) + 1, r.user, r.password});
        }
        compare("written out again", again, method, same);
    }
    return 0;
}
