#include "password/hash_cost.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "password/methods.hpp"
#include "password/stored_hash.hpp"

namespace quillet {
namespace {

// One number of yescrypt's parameters taken off the front of `text`: the
// first character tells how many follow, in the order libcrypt writes them.
std::optional<std::uint64_t> next_number(std::string_view& text, std::uint64_t least) {
    auto digit = [&]() -> std::optional<std::uint64_t> {
        const std::size_t at =
            text.empty() ? std::string_view::npos : std::string_view(itoa64).find(text.front());
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        text.remove_prefix(1);
        return at;
    };
    std::optional<std::uint64_t> c = digit();
    if (!c) {
        return std::nullopt;
    }
    std::uint64_t start = 0;
    std::uint64_t end = 47;
    std::uint64_t value = least;
    int bits = 0;
    int more = 0;
    while (*c > end) {
        value += (end + 1 - start) << bits;
        start = end + 1;
        end = start + (62 - end) / 2;
        ++more;
        bits += 6;
    }
    value += (*c - start) << bits;
    for (; more > 0; --more) {
        c = digit();
        if (!c) {
            return std::nullopt;
        }
        bits -= 6;
        value += *c << bits;
    }
    return value;
}

// How many times N blocks one check goes through at time factor t, as
// yescrypt's loop counts go: a third of N more at t = 0, two thirds at 1, and
// N * (t - 1) more beyond.
double passes(std::uint64_t t) {
    return t == 0 ? 4.0 / 3 : t == 1 ? 5.0 / 3 : static_cast<double>(t);
}

// What one check with yescrypt parameters `params` costs, in bytes of memory
// gone through; none when they cannot be read. The lanes (p) share the N
// blocks, and cost no more.
std::optional<double> yescrypt_work(std::string_view params) {
    const auto flavor = next_number(params, 0);
    const auto n_log2 = next_number(params, 1);
    const auto r = next_number(params, 1);
    if (!flavor || !n_log2 || !r || *n_log2 > 63 || *r > UINT32_MAX) {
        return std::nullopt;
    }
    std::uint64_t t = 0;
    if (!params.empty()) {
        const auto have = next_number(params, 1);
        const auto p =
            have && (*have & 1) != 0 ? next_number(params, 2) : std::optional<std::uint64_t>(2);
        const auto tv =
            have && (*have & 2) != 0 ? next_number(params, 1) : std::optional<std::uint64_t>(0);
        if (!have || !p || !tv) {
            return std::nullopt;
        }
        t = *tv;
    }
    return 128.0 * static_cast<double>(std::uint64_t{1} << *n_log2) * static_cast<double>(*r) *
           passes(t);
}

// "M cost C is above MOST: each check costs K times as much as at MOST".
// K is `k`, below 10 rounded up to a tenth (so that a cost above is never "1
// times"), else to the nearest whole number.
std::string above(const char* method, std::string_view cost, unsigned long most, double k) {
    char times[400];
    if (k < 10) {
        auto tenths = static_cast<unsigned long long>(k * 10);
        tenths += static_cast<double>(tenths) < k * 10 ? 1 : 0;
        std::snprintf(times, sizeof times, tenths % 10 == 0 ? "%llu" : "%llu.%llu", tenths / 10,
                      tenths % 10);
    } else if (k < 0x1p53) {  // half away from zero, as ever
        std::snprintf(times, sizeof times, "%llu", static_cast<unsigned long long>(k + 0.5));
    } else {
        std::snprintf(times, sizeof times, "%.0f", k);  // a whole number already
    }
    return std::string(method) + " cost " + std::string(cost) + " is above " +
           std::to_string(most) + ": each check costs " + times + " times as much as at " +
           std::to_string(most);
}

}  // namespace

std::string too_costly(std::string_view hash) {
    const StoredHash stored = read_stored_hash(hash);
    if (!stored.method || !stored.well_formed) {
        return {};
    }
    if (hash.starts_with('!')) {
        hash.remove_prefix(1);
    }
    if (*stored.method == Method::bcrypt && stored.cost && *stored.cost > BCRYPT_MOST_COST) {
        return above("bcrypt", hash.substr(4, 2), BCRYPT_MOST_COST,
                     static_cast<double>(std::uint64_t{1} << (*stored.cost - BCRYPT_MOST_COST)));
    }
    if (*stored.method != Method::yescrypt || stored.cost) {
        return {};  // a cost libcrypt makes is at most 11
    }
    const std::string_view params = hash.substr(3, hash.find('$', 3) - 3);
    // Cost 11 is 1 GiB (2^30 bytes), should its parameters be unknown.
    static const double most =
        yescrypt_work(yescrypt_parameters(YESCRYPT_MOST_COST)).value_or(1073741824.0);
    const std::optional<double> work = yescrypt_work(params);
    if (!work || *work <= most) {
        return {};
    }
    return above("yescrypt", params, YESCRYPT_MOST_COST, *work / most);
}

}  // namespace quillet
