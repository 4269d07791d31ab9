#include "password/methods.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "base/failure.hpp"
#include "base/printable.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// The rows stand in the order of the enum, since info() takes the enum's value as the index.
constexpr std::array<MethodInfo, 6> METHODS{{
    {Method::des, "des", "", 0, 0, ANSWER_LIMIT},
    {Method::md5, "md5", "$1$", 0, 0, LONG_ANSWER_LIMIT},
    {Method::sha256, "sha256", "$5$", 1000, 999999999, LONG_ANSWER_LIMIT},
    {Method::sha512, "sha512", "$6$", 1000, 999999999, LONG_ANSWER_LIMIT},
    {Method::bcrypt, "bcrypt", "$2b$", 4, 31, BCRYPT_LIMIT},
    {Method::yescrypt, "yescrypt", "$y$", 1, 11, LONG_ANSWER_LIMIT},
}};

}  // namespace

const MethodInfo& info(Method method) {
    return METHODS.at(static_cast<std::size_t>(method));
}

Method method_named(std::string_view name) {
    for (const MethodInfo& m : METHODS) {
        if (name == m.name) {
            return m.method;
        }
    }
    throw Failure("Unknown hash method "s.append(printable(name)) +
                  ": use des, md5, sha256, sha512, bcrypt or yescrypt.");
}

unsigned long cost_for(Method method, std::string_view text) {
    const MethodInfo& m = info(method);
    const std::string given = "Cost "s.append(printable(text));
    if (m.max_cost == 0) {
        throw Failure(given + " is not allowed for " + m.name +
                      ": use sha256, sha512, bcrypt or yescrypt.");
    }
    unsigned long cost = 0;
    const char* end = text.data() + text.size();
    auto [stop, err] = std::from_chars(text.data(), end, cost);
    if (text.empty() || text[0] == '-' || text[0] == '+' || err != std::errc{} || stop != end ||
        cost < m.min_cost || cost > m.max_cost) {
        throw Failure(given + " is out of range for " + m.name + ": use " +
                      std::to_string(m.min_cost) + " to " + std::to_string(m.max_cost) + ".");
    }
    return cost;
}

std::string refusal(Method method, const char* password, std::size_t size) {
    const MethodInfo& m = info(method);
    if (size > m.limit) {
        return "Password too long: "s + m.name + " takes at most " + std::to_string(m.limit) +
               " bytes.";
    }
    if (std::memchr(password, '\0', size) != nullptr) {
        return "Password holds a NUL byte, which "s + m.name + " cannot take.";
    }
    return {};
}

Method method_of(std::string_view stored) {
    const std::optional<Method> method = method_in(stored);
    return method && !stored.starts_with("$2x$") ? *method : Method::sha512;
}

}  // namespace quillet
