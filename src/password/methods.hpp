// The hash methods: their names, their costs and limits, the choice a new
// hash is made with, and the answer rules that follow from a method.
//
// des is the traditional 13-character DES hash with a two-character salt; it
// takes the first ANSWER_LIMIT characters of a password. The other methods take up to
// LONG_ANSWER_LIMIT bytes (bcrypt: BCRYPT_LIMIT, as it ignores the rest).
// Every function that fails throws a Failure whose text is the message to
// print; nothing here hashes, and nothing touches a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The alphabet of salts and hashes, index 0 to 63.
inline constexpr char itoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

enum class Method { des, md5, sha256, sha512, bcrypt, yescrypt };

// The characters of a password that des takes (the rest is dropped), and so
// the limit of an answer by its rules (console.hpp).
inline constexpr std::size_t ANSWER_LIMIT = 8;
// The longest password the methods other than des take, in bytes.
inline constexpr std::size_t LONG_ANSWER_LIMIT = 255;
// bcrypt ignores everything after its 72nd byte.
inline constexpr std::size_t BCRYPT_LIMIT = 72;

struct MethodInfo {
    Method method;
    const char* name;    // as given to --method
    const char* prefix;  // how its hashes begin ("" for des)
    unsigned long min_cost;
    unsigned long max_cost;  // 0: the method takes no cost
    std::size_t limit;       // the longest password it takes, in bytes
};

const MethodInfo& info(Method method);

// The method named `name` (case matters). Throws "Unknown hash method NAME:
// use des, md5, sha256, sha512, bcrypt or yescrypt."
Method method_named(std::string_view name);

// The cost `text` (decimal digits) for `method`. Throws "Cost TEXT is out of
// range for NAME: use MIN to MAX." when it is not a number in the range, and
// "Cost TEXT is not allowed for NAME: use sha256, sha512, bcrypt or yescrypt."
// for a method without a cost.
unsigned long cost_for(Method method, std::string_view text);

// The cost of bcrypt hashes when none is given: libcrypt's own default (5) is
// too cheap for today's hardware.
inline constexpr unsigned long BCRYPT_DEFAULT_COST = 10;

// The method and cost a new hash is made with; cost 0 is the default
// (bcrypt: BCRYPT_DEFAULT_COST; every other method: the library's).
struct HashChoice {
    Method method = Method::des;
    unsigned long cost = 0;
};

// Why `password` (of `size` bytes) cannot be hashed with `method`, or "" when
// it can: longer than the method takes, or holding a NUL byte.
std::string refusal(Method method, const char* password, std::size_t size);

// The method whose hashes `hash` begins as, read as it is (a lock's "!" is
// the caller's to take off): des for 13 bytes without '$'; md5 for "$1$",
// sha256 "$5$", sha512 "$6$", bcrypt "$2b$" (and "$2a$", "$2x$", "$2y$"),
// yescrypt "$y$"; none for anything else. What follows the prefix is
// stored_hash.hpp's to read.
constexpr std::optional<Method> method_in(std::string_view hash) {
    if (hash.size() == 13 && hash.find('$') == std::string_view::npos) {
        return Method::des;
    }
    if (hash.size() < 3 || hash[0] != '$') {
        return std::nullopt;
    }
    if (hash[2] == '$') {  // the prefixes of three bytes in info()
        switch (hash[1]) {
            case '1':
                return Method::md5;
            case '5':
                return Method::sha256;
            case '6':
                return Method::sha512;
            case 'y':
                return Method::yescrypt;
            default:
                return std::nullopt;
        }
    }
    if (hash.size() >= 4 && hash[1] == '2' && hash[3] == '$' &&
        (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'x' || hash[2] == 'y')) {
        return Method::bcrypt;
    }
    return std::nullopt;
}

// The method whose answer rules a check of the stored hash field `stored`
// follows: method_in(stored), but the rules of the long methods (sha512)
// for anything it does not know and for a "$2x$" hash.
Method method_of(std::string_view stored);

}  // namespace quillet
