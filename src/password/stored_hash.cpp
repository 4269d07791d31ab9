#include "password/stored_hash.hpp"

#include <crypt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "password/methods.hpp"

namespace quillet {
namespace {

// Which bytes are of the salt alphabet itoa64, one entry per byte value: a
// look-up per character instead of a search of the alphabet.
constexpr std::array<bool, 256> ALPHABET = [] {
    std::array<bool, 256> table{};
    for (const char c : std::string_view(itoa64)) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

bool in_alphabet(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return ALPHABET[static_cast<unsigned char>(c)]; });
}

// Takes the text up to the next '$' (or the end) off the front of `rest`,
// and the '$' after it.
std::string_view next_field(std::string_view& rest) {
    const std::size_t end = std::min(rest.find('$'), rest.size());
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return field;
}

// A salt field of at most `longest` bytes and a hash field of `length`,
// the whole of `rest`.
bool salt_and_hash(std::string_view rest, std::size_t longest, std::size_t length) {
    const std::size_t dollar = rest.find('$');
    if (dollar == std::string_view::npos) {
        return false;
    }
    std::string_view salt = rest.substr(0, dollar);
    std::string_view hash = rest.substr(dollar + 1);
    return salt.size() <= longest && in_alphabet(salt) && hash.size() == length &&
           in_alphabet(hash);
}

std::optional<unsigned long> decimal(std::string_view text, std::size_t longest) {
    unsigned long value = 0;
    const char* end = text.data() + text.size();
    auto [stop, err] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.size() > longest || text[0] == '+' || text[0] == '-' ||
        err != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// sha256 and sha512 after their prefix: ["rounds=N$"] salt "$" hash.
void read_sha(std::string_view rest, std::size_t length, StoredHash& out) {
    out.cost = 5000;
    constexpr std::string_view rounds = "rounds=";
    if (rest.starts_with(rounds)) {
        rest.remove_prefix(rounds.size());
        out.cost = decimal(next_field(rest), 9);
        if (!out.cost || *out.cost < info(Method::sha512).min_cost) {
            return;  // libcrypt makes no hash with fewer rounds
        }
    }
    out.well_formed = salt_and_hash(rest, 16, length);
}

// bcrypt after "$2?$": two digits, "$", 22 bytes of salt and 31 of hash.
void read_bcrypt(std::string_view rest, StoredHash& out) {
    std::string_view digits = next_field(rest);
    if (digits.size() == 2) {
        out.cost = decimal(digits, 2);
    }
    out.well_formed =
        out.cost && *out.cost >= 4 && *out.cost <= 31 && rest.size() == 53 && in_alphabet(rest);
}

// The parameters field of a yescrypt setting that libcrypt makes for each
// cost from 1 to 11, so that a stored hash's parameters give its cost.
const std::array<std::string, 11>& yescrypt_table() {
    static const std::array<std::string, 11> table = [] {
        std::array<std::string, 11> t;
        const char bytes[16] = {1};
        for (unsigned long cost = 1; cost <= t.size(); ++cost) {
            std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> out{};
            if (crypt_gensalt_rn("$y$", cost, bytes, sizeof bytes, out.data(),
                                 static_cast<int>(out.size())) != nullptr) {
                std::string_view rest(out.data());
                rest.remove_prefix(3);
                t[cost - 1] = next_field(rest);
            }
        }
        return t;
    }();
    return table;
}

// yescrypt after "$y$": parameters "$" salt "$" hash of 43 bytes.
void read_yescrypt(std::string_view rest, StoredHash& out) {
    std::string_view params = next_field(rest);
    const auto& table = yescrypt_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!params.empty() && params == table[i]) {
            out.cost = i + 1;
        }
    }
    out.well_formed = !params.empty() && in_alphabet(params) && salt_and_hash(rest, 86, 43);
}

// The form of `hash` (without a lock's "!") by the method it begins as.
void read_form(std::string_view hash, StoredHash& out) {
    out.method = method_in(hash);
    if (!out.method) {
        return;
    }
    switch (*out.method) {
        case Method::des:
            out.well_formed = in_alphabet(hash);
            break;
        case Method::md5:
            out.well_formed = salt_and_hash(hash.substr(3), 8, 22);
            break;
        case Method::sha256:
            read_sha(hash.substr(3), 43, out);
            break;
        case Method::sha512:
            read_sha(hash.substr(3), 86, out);
            break;
        case Method::bcrypt:
            read_bcrypt(hash.substr(4), out);
            break;
        case Method::yescrypt:
            read_yescrypt(hash.substr(3), out);
            break;
    }
}

}  // namespace

std::string_view yescrypt_parameters(unsigned long cost) {
    const auto& table = yescrypt_table();
    return cost >= 1 && cost <= table.size() ? std::string_view(table[cost - 1]) : "";
}

StoredHash read_stored_hash(std::string_view stored) {
    StoredHash out;
    out.locked = !stored.empty() && (stored[0] == '!' || stored[0] == '*');
    if (!stored.empty() && stored[0] == '!') {
        stored.remove_prefix(1);
    }
    read_form(stored, out);
    return out;
}

}  // namespace quillet
