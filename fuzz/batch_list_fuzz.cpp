// Fuzz target for the list of a batch run (batch_list.hpp, and a list of
// hashes, given_hash.hpp): parse_list and check_passwords (then check_hashes
// for hashes) read the input, and so does scan_pieces (list_pieces.hpp) in a
// few numbers of pieces; each answer is compared with a plain model of the
// list's rules written here: the same entries in the same order, or a refusal naming
// the same line with the same message. An accepted list, written out again
// as "user:password" lines, must read back as the same entries; a hash that
// is taken must be one that read_stored_hash calls well formed.
//
// The lists are shorter than a list's longest line (fuzz/run's -max_len), so
// the model has no limits.
//
// Input: one byte that picks the hash method (modulo 7: the six methods, whose
// method sets the longest password, and a list of hashes), then the list's
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "lines/batch_list.hpp"
#include "lines/list_pieces.hpp"
#include "password/given_hash.hpp"
#include "password/hash_cost.hpp"
#include "password/stored_hash.hpp"
#include "show_bytes.hpp"

namespace {

using quillet::Method;

// ---- The model -------------------------------------------------------------

std::size_t longest_password(Method m) {
    return m == Method::des ? 8 : m == Method::bcrypt ? 72 : 255;
}

const char* method_name(Method m) {
    static const char* const names[] = {"des", "md5", "sha256", "sha512", "bcrypt", "yescrypt"};
    return names[static_cast<int>(m)];
}

struct Row {
    int line;
    std::string user;
    std::string password;
    bool operator==(const Row&) const = default;
};

// The entries of a list, or the number of the first line that refuses it
// and the message.
struct Verdict {
    std::vector<Row> rows;
    int refused = 0;
    std::string message;
};

std::string at_line(int number, std::string_view reason) {
    return "Line " + std::to_string(number) + " of list: " + std::string(reason);
}

// Why the user name of an entry line is refused, or "".
std::string user_refusal(std::string_view user) {
    if (user.find('\0') != user.npos) {
        return "the user name holds a NUL byte.";
    }
    // no LF, ':' or '#' first: the line rules
    if (user.find_first_of("\r\x04") != user.npos || user.starts_with("--")) {
        return "Invalid user name: it must not contain ':', CR, LF or EOT, nor begin with '#' or "
               "'--'.";
    }
    return "";
}

// Why a password is refused by `method`, or "".
std::string password_refusal(std::string_view password, Method method) {
    const std::string name = method_name(method);
    if (password.size() > longest_password(method)) {
        return "Password too long: " + name + " takes at most " +
               std::to_string(longest_password(method)) + " bytes.";
    }
    if (password.find('\0') != password.npos) {
        return "Password holds a NUL byte, which " + name + " cannot take.";
    }
    return "";
}

// The list's rules: a UTF-8 byte-order mark at the very start skipped; lines
// end at LF; one CR before the LF or at the very end is no part of the line;
// empty lines and '#' lines skipped; the user before the first ':', the
// password after it. Every line's user is checked (in order) before any
// password is.
Verdict model(std::string_view text, Method method) {
    Verdict v;
    std::map<std::string_view, int> seen;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++number;
        const std::size_t lf = text.find('\n', at);
        std::string_view line = text.substr(at, lf == text.npos ? text.npos : lf - at);
        at = lf == text.npos ? text.size() : lf + 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t colon = line.find(':');
        std::string why;
        if (colon == line.npos) {
            why = "no ':' between user and password.";
        } else if (why = user_refusal(line.substr(0, colon)); why.empty()) {
            auto [first, fresh] = seen.emplace(line.substr(0, colon), number);
            if (!fresh) {
                why = "user " + quillet::printable(line.substr(0, colon)) +
                      " is listed twice (first on line " + std::to_string(first->second) + ").";
            }
        }
        if (!why.empty()) {
            return {{}, number, at_line(number, why)};
        }
        v.rows.push_back(
            {number, std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
    for (const Row& r : v.rows) {
        if (std::string why = password_refusal(r.password, method); !why.empty()) {
            return {{}, r.line, at_line(r.line, why)};
        }
    }
    return v;
}

// A list of hashes: the rules of the long methods, then the first entry
// whose hash is not taken, or costs too much to check, refuses the list.
Verdict model_hashed(std::string_view text) {
    Verdict v = model(text, Method::sha512);
    for (const Row& r : v.rows) {
        if (!quillet::is_given_hash(r.password)) {
            return {{},
                    r.line,
                    at_line(r.line, "not a hash of des, md5, sha256, sha512, bcrypt or yescrypt.")};
        }
        if (const std::string why = quillet::too_costly(r.password); !why.empty()) {
            return {{}, r.line, at_line(r.line, why + ".")};
        }
    }
    return v;
}

// What is taken as a given hash: only a well formed hash of a known method,
// the same with a lock "!" before it; a hash libcrypt makes is taken.
void check_given(std::string_view hash) {
    const bool given = quillet::is_given_hash(hash);
    const quillet::StoredHash stored = quillet::read_stored_hash(hash);
    bool ok = !given || (stored.method && stored.well_formed);
    if (!hash.starts_with('!')) {
        ok = ok && quillet::is_given_hash("!" + std::string(hash)) == given;
    }
    if (!ok) {
        std::fprintf(stderr, "is_given_hash: %d for a hash read as method %d, well formed %d\n",
                     given, stored.method ? static_cast<int>(*stored.method) : -1,
                     stored.well_formed);
        std::abort();
    }
}

// ---- Running the program ---------------------------------------------------

// `pieces` 0: parse_list (line by line, as the lists here are small); else
// scan_pieces in that many pieces, on one thread (one shard of the users)
// for 2 and 3 pieces, else on two (two shards); each thread costs a start.
Verdict run_parse(std::string_view text, Method method, bool hashed, std::size_t pieces) {
    quillet::SecretBuffer buffer;
    buffer.append(text);
    Verdict v;
    try {
        *buffer.grow(0) = '\0';
        const std::vector<quillet::ListEntry> listed =
            pieces == 0 ? quillet::parse_list(buffer, "list")
                        : quillet::scan_pieces(buffer, "list", pieces, pieces <= 3 ? 1 : 2);
        quillet::check_passwords(
            listed, "list",
            std::vector<Method>(listed.size(), hashed ? quillet::GIVEN_HASH_RULES : method));
        if (hashed) {
            quillet::check_hashes(listed, "list");
        }
        for (const quillet::ListEntry& e : listed) {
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
        v.message = what;
    }
    return v;
}

// ---- Comparing -------------------------------------------------------------

void show(const char* name, std::string_view bytes) {
    fuzz::show_bytes(name, bytes);
}

void show(const char* name, const Verdict& v) {
    std::fprintf(stderr, "%s: refused at line %d, %zu entries\n", name, v.refused, v.rows.size());
    show("  message", v.message);
    for (const Row& r : v.rows) {
        std::fprintf(stderr, "  line %d\n", r.line);
        show("  user", r.user);
        show("  password", r.password);
    }
}

// The list read line by line, and in 2, 3 and 7 pieces (and one a byte),
// gives what the model gives.
void compare(const char* what, std::string_view text, Method method, bool hashed,
             const Verdict& want) {
    for (const std::size_t pieces : {std::size_t{0}, std::size_t{2}, std::size_t{3},
                                     std::size_t{7}, text.size() + 1}) {
        const Verdict got = run_parse(text, method, hashed, pieces);
        if (got.rows == want.rows && got.refused == want.refused && got.message == want.message) {
            continue;
        }
        std::fprintf(stderr, "parse_list (%s, method %d%s, %zu pieces) differs from the model\n",
                     what, static_cast<int>(method), hashed ? ", hashed" : "", pieces);
        show("list", text);
        show("expected", want);
        show("got", got);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // 0 to 5: a method; 6: a list of hashes.
    const bool hashed = data[0] % 7 == 6;
    const auto method = hashed ? Method::des : static_cast<Method>(data[0] % 7);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Verdict want = hashed ? model_hashed(text) : model(text, method);
    compare("the input", text, method, hashed, want);
    if (want.refused != 0) {
        return 0;
    }
    if (hashed) {
        for (const Row& r : want.rows) {
            check_given(r.password);
        }
    }
    // Written out again, one "user:password" line each, it reads the same.
    // (A list that holds no entries is refused by the batch run: "List LIST
    // holds no entries.", which batch_mode.cpp says for an empty result.)
    std::string again;
    Verdict same;
    for (const Row& r : want.rows) {
        if (again.empty() && r.user.starts_with("\xEF\xBB\xBF")) {
            again = "\xEF\xBB\xBF";  // else the user's first bytes would be taken as the mark
        }
        // A password that ends in CR needs a CR of its own before the LF.
        again += r.user + ":" + r.password + (r.password.ends_with('\r') ? "\r\n" : "\n");
        same.rows.push_back({static_cast<int>(same.rows.size()) + 1, r.user, r.password});
    }
    compare("written out again", again, method, hashed, same);
    return 0;
}
