#include "cli/option_words.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "cli/usage_lines.hpp"

namespace quillet {
namespace {

enum class Taken { ok, invalid, unknown, needs_value };

// Sets `flag` unless it was set before: Taken::invalid for a repeated option.
Taken set_once(bool& flag) {
    return std::exchange(flag, true) ? Taken::invalid : Taken::ok;
}

// Sets `value` to `given` unless it was set before (the first value stays).
Taken set_once(std::optional<std::string_view>& value, std::string_view given) {
    const bool first = !value;
    value = value.value_or(given);
    return first ? Taken::ok : Taken::invalid;
}

using Valued = std::optional<std::string_view> Words::*;

// The operation of `name` that takes its operand after '=' (--print=USER,
// --list=FILE, --check=FILE), or nullptr.
Valued operand(std::string_view name) {
    return name == "print"   ? &Words::print
           : name == "list"  ? &Words::list
           : name == "check" ? &Words::check
                             : nullptr;
}

// The option of `name` that takes a value, or nullptr.
Valued valued(std::string_view name) {
    return name == "method" ? &Words::method : name == "cost" ? &Words::cost : nullptr;
}

struct Flag {
    std::string_view name;
    bool Words::*flag;
};
constexpr Flag FLAGS[] = {
    {"verify", &Words::verify},    {"delete", &Words::remove}, {"batch", &Words::batch},
    {"stdin", &Words::from_stdin}, {"quiet", &Words::quiet},   {"help", &Words::help},
    {"version", &Words::version},  {"lock", &Words::lock},     {"unlock", &Words::unlock},
    {"hashed", &Words::hashed},    {"rehash", &Words::rehash}, {"in-place", &Words::in_place},
};

// Takes the option word argv[i] (and for "--method NAME" or "--cost N" the
// word after it, moving `i` on to it).
Taken take(int argc, const char* const argv[], int& i, Words& w) {
    const std::string_view word = argv[i];
    if (word == "-c") {
        return set_once(w.create);
    }
    if (!word.starts_with("--")) {
        return Taken::invalid;
    }
    std::string_view name = word.substr(2);
    std::size_t eq = name.find('=');
    if (LdifWord l = take_ldif_word(name, w.ldif); l != LdifWord::other) {
        return l == LdifWord::taken      ? Taken::ok
               : l == LdifWord::repeated ? Taken::invalid
                                         : Taken::needs_value;
    }
    if (eq != std::string_view::npos) {
        std::string_view value = name.substr(eq + 1);
        const std::string_view key = name.substr(0, eq);
        auto option = valued(key) != nullptr ? valued(key) : operand(key);
        return option ? set_once(w.*option, value) : Taken::unknown;
    }
    if (operand(name) != nullptr) {
        return Taken::needs_value;
    }
    if (auto option = valued(name)) {
        if (i + 1 >= argc) {
            return Taken::needs_value;
        }
        ++i;
        return set_once(w.*option, argv[i]);
    }
    for (const Flag& f : FLAGS) {
        if (name == f.name) {
            return set_once(w.*f.flag);
        }
    }
    return Taken::unknown;
}

// The line after the usage lines for an option word that could not be taken.
std::string why_not(Taken t, std::string_view word) {
    return t == Taken::unknown       ? unknown_option(word)
           : t == Taken::needs_value ? option_needs_value(word)
                                     : std::string();
}

bool is_option(std::string_view word) {
    return word.size() > 1 && word[0] == '-';
}

}  // namespace

bool names_option(std::string_view word) {
    if (!word.starts_with("--")) {
        return false;
    }
    const std::string_view name = word.substr(2, word.find('=') - 2);  // npos - 2: to the end
    LdifWords scratch;
    return operand(name) != nullptr || valued(name) != nullptr ||
           take_ldif_word(name, scratch) != LdifWord::other ||
           std::any_of(std::begin(FLAGS), std::end(FLAGS),
                       [name](const Flag& f) { return f.name == name; });
}

std::optional<std::string> take_options(int argc, const char* const argv[], int& i, Words& w) {
    for (; i < argc && is_option(argv[i]); ++i) {
        if (std::string_view(argv[i]) == "--") {
            ++i;
            break;
        }
        const char* word = argv[i];
        if (Taken t = take(argc, argv, i, w); t != Taken::ok) {
            return why_not(t, word);
        }
    }
    return std::nullopt;
}

}  // namespace quillet
