// Fuzz target for the reading of a stored hash (stored_hash.hpp): the whole
// input is the hash field. read_stored_hash gets it in a buffer of exactly its
// size, so that AddressSanitizer sees any read past its end, and its answer
// is compared with a model written here with regular expressions, and with
// the answer for the same hash locked with "!".
#include <crypt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "password/stored_hash.hpp"

namespace {

using quillet::Method;
using quillet::StoredHash;

// ---- The model -------------------------------------------------------------
// What each method's hash looks like. A is the alphabet of salts and hashes.

#define A "[./0-9A-Za-z]"
const std::regex DES("^" A "{13}$");
const std::regex MD5("^\\$1\\$" A "{0,8}\\$" A "{22}$");
const std::regex SHA256("^\\$5\\$(rounds=[0-9]+\\$)?" A "{0,16}\\$" A "{43}$");
const std::regex SHA512("^\\$6\\$(rounds=[0-9]+\\$)?" A "{0,16}\\$" A "{86}$");
const std::regex BCRYPT("^\\$2[abxy]\\$(0[4-9]|[12][0-9]|3[01])\\$" A "{53}$");
const std::regex YESCRYPT("^\\$y\\$" A "+\\$" A "{0,86}\\$" A "{43}$");
#undef A

// Up to the next '$' or the end.
std::string_view field(std::string_view s) {
    return s.substr(0, s.find('$'));
}

std::optional<unsigned long> digits(std::string_view s, std::size_t longest) {
    if (s.empty() || s.size() > longest || s.find_first_not_of("0123456789") != s.npos) {
        return std::nullopt;
    }
    return std::stoul(std::string(s));
}

// The parameters libcrypt writes for yescrypt costs 1 to 11.
std::optional<unsigned long> yescrypt_cost(std::string_view params) {
    static const std::array<std::string, 11> table = [] {
        std::array<std::string, 11> t;
        for (unsigned long cost = 1; cost <= t.size(); ++cost) {
            const char random[16] = {1};
            char out[CRYPT_GENSALT_OUTPUT_SIZE];
            if (crypt_gensalt_rn("$y$", cost, random, sizeof random, out, sizeof out) == nullptr) {
                std::abort();
            }
            t[cost - 1] = std::string(field(std::string_view(out).substr(3)));
        }
        return t;
    }();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (params == table[i]) {
            return i + 1;
        }
    }
    return std::nullopt;
}

bool whole(const std::regex& form, std::string_view s) {
    return std::regex_match(s.begin(), s.end(), form);
}

// sha256 and sha512: the rounds (5000 without "rounds="), well formed only
// when they are in the method's range.
void model_sha(std::string_view h, const std::regex& form, StoredHash& e) {
    std::string_view rest = h.substr(3);
    e.cost = 5000;
    if (rest.starts_with("rounds=")) {
        e.cost = digits(field(rest.substr(7)), 9);
    }
    e.well_formed = e.cost && *e.cost >= 1000 && whole(form, h);
}

StoredHash model(std::string_view stored) {
    StoredHash e;
    e.locked = stored.starts_with('!') || stored.starts_with('*');
    std::string_view h = stored.starts_with('!') ? stored.substr(1) : stored;
    if (h.size() == 13 && h.find('$') == h.npos) {
        e.method = Method::des;
        e.well_formed = whole(DES, h);
    } else if (h.starts_with("$1$")) {
        e.method = Method::md5;
        e.well_formed = whole(MD5, h);
    } else if (h.starts_with("$5$")) {
        e.method = Method::sha256;
        model_sha(h, SHA256, e);
    } else if (h.starts_with("$6$")) {
        e.method = Method::sha512;
        model_sha(h, SHA512, e);
    } else if (h.size() >= 4 && h.starts_with("$2") && h[3] == '$' &&
               std::string_view("abxy").find(h[2]) != h.npos) {
        e.method = Method::bcrypt;
        std::string_view two = field(h.substr(4));
        if (two.size() == 2) {
            e.cost = digits(two, 2);
        }
        e.well_formed = whole(BCRYPT, h);
    } else if (h.starts_with("$y$")) {
        e.method = Method::yescrypt;
        std::string_view params = field(h.substr(3));
        if (!params.empty()) {
            e.cost = yescrypt_cost(params);
        }
        e.well_formed = whole(YESCRYPT, h);
    }
    return e;
}

// ---- Comparing -------------------------------------------------------------

bool same(const StoredHash& a, const StoredHash& b) {
    return a.method == b.method && a.cost == b.cost && a.locked == b.locked &&
           a.well_formed == b.well_formed;
}

std::string shown(const StoredHash& h) {
    char text[160];
    std::snprintf(text, sizeof text, "method %d, cost %ld, locked %d, well formed %d",
                  h.method ? static_cast<int>(*h.method) : -1,
                  h.cost ? static_cast<long>(*h.cost) : -1L, h.locked, h.well_formed);
    return text;
}

void fail(const char* what, std::string_view stored, const StoredHash& want,
          const StoredHash& got) {
    std::fprintf(stderr, "read_stored_hash: %s\nstored:   ", what);
    for (unsigned char c : stored) {
        std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
    }
    std::fprintf(stderr, "\nexpected: %s\ngot:      %s\n", shown(want).c_str(), shown(got).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stored(reinterpret_cast<const char*>(data), size);
    const StoredHash got = quillet::read_stored_hash(stored);
    const StoredHash want = model(stored);
    if (!same(got, want)) {
        fail("differs from the model", stored, want, got);
    }
    if (!stored.starts_with('!')) {
        // A lock changes nothing but the lock.
        std::string locked = "!" + std::string(stored);
        StoredHash l = quillet::read_stored_hash(locked);
        StoredHash expected = got;
        expected.locked = true;
        if (!same(l, expected)) {
            fail("locked with \"!\" reads otherwise", locked, expected, l);
        }
    }
    return 0;
}
