#include "cli/command_line.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/failure.hpp"
#include "cli/ldif_words.hpp"
#include "cli/usage_lines.hpp"

namespace quillet {
namespace {

// What the option words said, before they are checked against each other.
struct Words {
    bool create = false;
    bool verify = false;
    bool remove = false;
    bool batch = false;
    bool lock = false;
    bool unlock = false;
    bool hashed = false;
    bool rehash = false;
    bool from_stdin = false;
    bool quiet = false;
    bool in_place = false;
    bool help = false;
    bool version = false;
    std::optional<std::string_view> method;
    std::optional<std::string_view> cost;
    std::optional<std::string_view> print;  // the operations with one operand, after '='
    std::optional<std::string_view> list;
    std::optional<std::string_view> check;
    LdifWords ldif;  // ldif_words.hpp
};

// Sets `flag` unless it was set before; false for a repeated option.
bool once(bool& flag) {
    return !std::exchange(flag, true);
}

bool once(std::optional<std::string_view>& value, std::string_view given) {
    const bool first = !value;
    value = value.value_or(given);
    return first;
}

// How many of the operations with one operand the words name.
int one_operand_operations(const Words& w) {
    return int{w.print.has_value()} + int{w.list.has_value()} + int{w.check.has_value()} +
           int{w.ldif.file.has_value()};
}

// The operand of that operation (a whole argument's tail, so it ends with a NUL).
const char* operand_of(const Words& w) {
    return (w.print ? *w.print : w.list ? *w.list : w.check ? *w.check : *w.ldif.file).data();
}

// The operation with one operand, or usage when words that it does not take
// come with it: --print takes --method, --cost and --stdin; --check
// --method, --cost and --quiet; --list nothing.
Operation one_operand_operation(const Words& w) {
    const bool operation = w.create || w.verify || w.remove || w.batch || w.lock || w.unlock ||
                           w.hashed || w.rehash || w.in_place;
    const bool hashing = w.method || w.cost;
    if (w.print) {
        return operation || w.quiet ? Operation::usage : Operation::print;
    }
    if (w.check) {
        return operation || w.from_stdin ? Operation::usage : Operation::check;
    }
    if (w.ldif.file) {
        return operation || hashing || w.from_stdin || w.quiet || !export_fits(w.ldif)
                   ? Operation::usage
                   : Operation::ldif_export;
    }
    return operation || hashing || w.from_stdin || w.quiet ? Operation::usage : Operation::list;
}

enum class Taken { ok, invalid, unknown, needs_value };

Taken taken(bool ok) {
    return ok ? Taken::ok : Taken::invalid;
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

// Whether `word` is "--" and the name of an option, with or without "=value".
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

// Takes the option word argv[i] (and for "--method NAME" or "--cost N" the
// word after it, moving `i` on to it).
Taken take(int argc, const char* const argv[], int& i, Words& w) {
    const std::string_view word = argv[i];
    if (word == "-c") {
        return taken(once(w.create));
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
        return option ? taken(once(w.*option, value)) : Taken::unknown;
    }
    if (operand(name) != nullptr) {
        return Taken::needs_value;
    }
    if (auto option = valued(name)) {
        if (i + 1 >= argc) {
            return Taken::needs_value;
        }
        ++i;
        return taken(once(w.*option, argv[i]));
    }
    for (const Flag& f : FLAGS) {
        if (name == f.name) {
            return taken(once(w.*f.flag));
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

// The operation the option words ask for, or usage when they do not fit
// together.
Operation operation_of(const Words& w) {
    if ((w.hashed && !w.batch) || (w.rehash && !w.verify) ||
        (!w.ldif.file && !fits_other_run(w.ldif, w.batch, w.hashed))) {
        return Operation::usage;
    }
    const int operations = int{w.verify} + int{w.remove} + int{w.batch} + int{w.lock} +
                           int{w.unlock} + one_operand_operations(w);
    const bool hashing = w.method || w.cost;
    if (operations > 1) {
        return Operation::usage;
    }
    if (one_operand_operations(w) > 0) {
        return one_operand_operation(w);
    }
    if (w.lock || w.unlock) {
        if (w.create || hashing || w.from_stdin) {
            return Operation::usage;
        }
        return w.lock ? Operation::lock : Operation::unlock;
    }
    if (w.verify || w.remove) {
        if (w.create || (hashing && !w.rehash) || (w.remove && w.from_stdin) ||
            (w.verify && w.in_place && !w.rehash)) {
            return Operation::usage;
        }
        return w.verify ? Operation::verify : Operation::remove;
    }
    if (w.batch) {
        return w.from_stdin || ((w.hashed || w.ldif.ldif) && hashing) ? Operation::usage
                                                                      : Operation::batch;
    }
    return w.create ? Operation::create : Operation::update;
}

Command parse_options(int argc, const char* const argv[]) {
    Words w;
    int i = 1;
    for (; i < argc && is_option(argv[i]); ++i) {
        if (std::string_view(argv[i]) == "--") {
            ++i;
            break;
        }
        const char* word = argv[i];
        if (Taken t = take(argc, argv, i, w); t != Taken::ok) {
            Command c;
            c.why = why_not(t, word);
            return c;
        }
    }
    Command c;
    if (w.help || w.version) {
        if (argc == 2) {
            c.operation = w.help ? Operation::help : Operation::version;
        }
        return c;
    }
    const bool one_operand = one_operand_operations(w) > 0;
    if (argc - i != (one_operand ? 0 : 2)) {
        c.why = !one_operand && argc - i < 2 ? missing_words(operation_of(w)) : "";
        return c;
    }
    c.operation = operation_of(w);
    if (c.operation == Operation::usage) {
        return c;
    }
    if (c.operation == Operation::print) {
        c.name = operand_of(w);
    } else if (one_operand) {
        c.file = operand_of(w);
    } else {
        c.file = argv[i];
        c.name = argv[i + 1];
    }
    c.from_stdin = w.from_stdin;
    c.quiet = w.quiet;
    c.in_place = w.in_place;
    c.create = w.create && c.operation == Operation::batch;
    c.hashed = w.hashed;
    put_ldif_words(w.ldif, c);
    c.rehash = w.rehash;
    if (c.operation == Operation::check || c.rehash) {
        c.hash.method = Method::yescrypt;  // the wanted method, and what a cost alone is read for
    }
    if (w.method) {
        c.hash.method = method_named(*w.method);
        c.method_given = true;
    }
    const bool kept_methods = c.operation == Operation::update ||
                              (c.operation == Operation::batch && !c.create && !c.hashed);
    if (w.cost && !w.method && kept_methods) {
        c.cost_text = w.cost;  // an entry may keep a method other than the default
    } else if (w.cost) {
        c.hash.cost = cost_for(c.hash.method, *w.cost);
    }
    return c;
}

}  // namespace

Command parse_command_line(int argc, const char* const argv[]) {
    Command c;
    if (argc == 3 && !names_option(argv[1])) {
        c.operation = Operation::update;
        c.file = argv[1];
        c.name = argv[2];
        return c;
    }
    if (argc == 4 && std::string_view(argv[1]) == "-c") {
        c.operation = Operation::create;
        c.file = argv[2];
        c.name = argv[3];
        return c;
    }
    return parse_options(argc, argv);
}

}  // namespace quillet
