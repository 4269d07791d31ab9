// Fuzz target for the command line (command_line.hpp): parse_command_line
// reads the words of the input, and its Command is compared with a model
// written here: the two base forms (two words not led by one of the options,
// and "-c" with two words), then the option words read one by one
// (a word that is no option, a repeated one or one without its value ends the
// line as usage, with the `why` line for the first two kinds), then checked
// against a table of the forms of --help, each form the options it needs and
// those it allows, how many words follow, and the line for a form given
// fewer of them. Every command line the model
// accepts fits exactly one form; the program must give that form's Command,
// or throw the message for its method or cost.
//
// Input: the words after the program's name, separated by NUL bytes (a word
// of a command line holds none). The first two words are also tried as the
// base forms, alone and after "-c".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "cli/command_line.hpp"

namespace {

using quillet::Command;
using quillet::Method;
using quillet::Operation;

// ---- The model -------------------------------------------------------------

// The forms of --help: the option words each needs and allows, and how many
// words follow the options (FILE USER or FILE LIST; none for the forms whose
// operand comes after '=').
struct Form {
    Operation operation;
    std::set<std::string_view> needs;
    std::set<std::string_view> allows;
    int words = 2;
    std::string_view missing = "";  // the line after the usage lines for fewer words
};
const std::vector<Form> FORMS = {
    {Operation::update, {}, {"--method", "--cost", "--stdin", "--quiet", "--in-place"}},
    {Operation::create, {"-c"}, {"--method", "--cost", "--stdin", "--quiet", "--in-place"}},
    {Operation::verify,
     {"--verify"},
     {"--stdin", "--quiet"},
     2,
     "--verify needs passwordfile and username.\n"},
    {Operation::verify,
     {"--verify", "--rehash"},
     {"--method", "--cost", "--stdin", "--quiet", "--in-place"},
     2,
     "--verify needs passwordfile and username.\n"},
    {Operation::remove,
     {"--delete"},
     {"--quiet", "--in-place"},
     2,
     "--delete needs passwordfile and username.\n"},
    {Operation::lock,
     {"--lock"},
     {"--quiet", "--in-place"},
     2,
     "--lock needs passwordfile and username.\n"},
    {Operation::unlock,
     {"--unlock"},
     {"--quiet", "--in-place"},
     2,
     "--unlock needs passwordfile and username.\n"},
    {Operation::batch,
     {"--batch"},
     {"--method", "--cost", "--quiet", "--in-place", "-c"},
     2,
     "--batch needs passwordfile and list.\n"},
    {Operation::batch,
     {"--batch", "--hashed"},
     {"--quiet", "--in-place", "-c"},
     2,
     "--batch needs passwordfile and list.\n"},
    {Operation::print, {"--print"}, {"--method", "--cost", "--stdin"}, 0},
    {Operation::list, {"--list"}, {}, 0},
    {Operation::check, {"--check"}, {"--method", "--cost", "--quiet"}, 0},
    {Operation::batch,
     {"--batch", "--ldif"},
     {"--skip-other", "--quiet", "--in-place", "-c"},
     2,
     "--batch needs passwordfile and list.\n"},
    {Operation::ldif_export, {"--ldif=", "--base"}, {"--ldif-class", "--active"}, 0},
    {Operation::ldif_export, {"--ldif=", "--base", "--changes"}, {"--active"}, 0},
};
// The options without a value, those whose value follows '=' or comes as the
// next word, and those whose operand follows '='.
const std::set<std::string_view> FLAGS = {
    "-c",         "--verify",  "--delete",     "--batch",  "--stdin",  "--quiet",
    "--help",     "--version", "--lock",       "--unlock", "--hashed", "--rehash",
    "--in-place", "--ldif",    "--skip-other", "--active", "--changes"};
const std::set<std::string_view> VALUED = {"--method", "--cost"};
// The options whose value follows '=' only.
const std::set<std::string_view> SETTINGS = {"--base", "--ldif-class"};
// "--ldif=FILE" is the operation, "--ldif" alone the flag of --batch; the
// operation is "--ldif=" among the words given.
const std::set<std::string_view> OPERAND = {"--print", "--list", "--check", "--ldif"};

struct MethodCosts {
    Method method;
    unsigned long min, max;  // max 0: no cost
};
const std::map<std::string_view, MethodCosts> METHODS = {
    {"des", {Method::des, 0, 0}},
    {"md5", {Method::md5, 0, 0}},
    {"sha256", {Method::sha256, 1000, 999999999}},
    {"sha512", {Method::sha512, 1000, 999999999}},
    {"bcrypt", {Method::bcrypt, 4, 31}},
    {"yescrypt", {Method::yescrypt, 1, 11}},
};

std::string_view name_of(Method m) {
    for (const auto& [name, costs] : METHODS) {
        if (costs.method == m) {
            return name;
        }
    }
    std::abort();
}

struct Expected {
    Command command;
    std::string throws;  // the message of a refused method or cost
};

bool fits(const Form& f, const std::set<std::string_view>& given) {
    for (std::string_view o : f.needs) {
        if (!given.contains(o)) {
            return false;
        }
    }
    for (std::string_view o : given) {
        if (!f.needs.contains(o) && !f.allows.contains(o)) {
            return false;
        }
    }
    return true;
}

// The cost `text` as a number within [min, max], if it is one.
std::optional<unsigned long> cost_in(std::string_view text, const MethodCosts& m) {
    if (text.empty() || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
    if (text.size() > 10) {
        return std::nullopt;
    }
    const unsigned long cost = std::stoul(std::string(text));
    return cost >= m.min && cost <= m.max ? std::optional(cost) : std::nullopt;
}

std::string why_unknown(std::string_view word) {
    return "Unknown option " + quillet::printable(word) + ": quillet --help lists the options.\n";
}

std::string why_no_value(std::string_view word) {
    return "Option " + std::string(word) + " needs a value: quillet --help lists the options.\n";
}

// The method and cost of an accepted command line, or the message thrown.
void model_hash(Expected& e, const std::map<std::string_view, std::string_view>& values) {
    Command& c = e.command;
    if (c.operation == Operation::check || c.rehash) {
        c.hash.method = Method::yescrypt;
    }
    if (values.contains("--method")) {
        const std::string_view name = values.at("--method");
        auto at = METHODS.find(name);
        if (at == METHODS.end()) {
            e.throws = "Unknown hash method " + quillet::printable(name) +
                       ": use des, md5, sha256, sha512, bcrypt or yescrypt.";
            return;
        }
        c.hash.method = at->second.method;
        c.method_given = true;
    }
    const bool kept_methods = c.operation == Operation::update ||
                              (c.operation == Operation::batch && !c.create && !c.hashed);
    if (values.contains("--cost") && !c.method_given && kept_methods) {
        c.cost_text = values.at("--cost");  // read for the method each entry gets
    } else if (values.contains("--cost")) {
        const std::string text(values.at("--cost"));
        const MethodCosts& m = METHODS.at(name_of(c.hash.method));
        const std::string method(name_of(c.hash.method));
        if (m.max == 0) {
            e.throws = "Cost " + quillet::printable(text) + " is not allowed for " + method +
                       ": use sha256, sha512, bcrypt or yescrypt.";
        } else if (std::optional<unsigned long> cost = cost_in(text, m)) {
            c.hash.cost = *cost;
        } else {
            e.throws = "Cost " + quillet::printable(text) + " is out of range for " + method +
                       ": use " + std::to_string(m.min) + " to " + std::to_string(m.max) + ".";
        }
    }
}

// Whether `word` is "--" and the name of one of the options, with or without
// a value after '='.
bool names_option(std::string_view word) {
    const std::string_view name = word.substr(0, word.find('='));
    return word.starts_with("--") && (FLAGS.contains(name) || VALUED.contains(name) ||
                                      OPERAND.contains(name) || SETTINGS.contains(name));
}

Expected model(const std::vector<const char*>& argv) {
    const int argc = static_cast<int>(argv.size());
    Expected e;
    Command& c = e.command;
    if ((argc == 3 && !names_option(argv[1])) || (argc == 4 && std::string_view(argv[1]) == "-c")) {
        c.operation = argc == 3 ? Operation::update : Operation::create;
        c.file = argv[argc - 2];
        c.name = argv[argc - 1];
        return e;
    }
    std::set<std::string_view> given;
    std::map<std::string_view, std::string_view> values;  // of VALUED and OPERAND
    std::map<std::string_view, const char*> operands;     // the operand after '='
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") {
            ++i;
            break;
        }
        const std::size_t eq = word.find('=');
        const std::string_view name = word.substr(0, eq);
        const bool dashes = word.starts_with("--");
        if (eq != word.npos && dashes &&
            (VALUED.contains(name) || OPERAND.contains(name) || SETTINGS.contains(name))) {
            const std::string_view key = name == "--ldif" ? "--ldif=" : name;
            if (!given.insert(key).second) {
                return e;
            }
            values[key] = word.substr(eq + 1);
            operands[key] = argv[i] + eq + 1;
        } else if (eq == word.npos && !FLAGS.contains(word) &&
                   (OPERAND.contains(word) || SETTINGS.contains(word))) {
            c.why = why_no_value(word);
            return e;
        } else if (eq == word.npos && VALUED.contains(word)) {
            if (i + 1 == argc) {
                c.why = why_no_value(word);
                return e;
            }
            if (!given.insert(word).second) {
                return e;
            }
            values[word] = argv[++i];  // the next word, whatever it is
        } else if (eq == word.npos && FLAGS.contains(word)) {
            if (!given.insert(word).second) {
                return e;
            }
        } else {
            if (dashes) {
                c.why = why_unknown(word);
            }
            return e;  // a one-dash word other than "-c": usage alone
        }
    }
    if (given.contains("--help") || given.contains("--version")) {
        if (argc == 2) {
            c.operation = given.contains("--help") ? Operation::help : Operation::version;
        }
        return e;
    }
    const Form* form = nullptr;
    for (const Form& f : FORMS) {
        if (fits(f, given)) {
            if (form != nullptr) {
                std::fprintf(stderr, "the model's forms overlap\n");
                std::abort();
            }
            form = &f;
        }
    }
    if (form == nullptr || argc - i != form->words ||
        (form->operation == Operation::ldif_export && values.at("--base").empty())) {
        if (form != nullptr && argc - i < form->words) {
            c.why = form->missing;
        }
        return e;
    }
    c.operation = form->operation;
    if (form->words == 2) {
        c.file = argv[i];
        c.name = argv[i + 1];
    } else if (c.operation == Operation::print) {
        c.name = operands.at("--print");
    } else {
        c.file = operands.at(c.operation == Operation::list    ? "--list"
                             : c.operation == Operation::check ? "--check"
                                                               : "--ldif=");
    }
    c.from_stdin = given.contains("--stdin");
    c.quiet = given.contains("--quiet");
    c.in_place = given.contains("--in-place");
    c.create = given.contains("-c") && c.operation == Operation::batch;
    c.hashed = given.contains("--hashed") || given.contains("--ldif");
    c.ldif = given.contains("--ldif");
    c.skip_other = given.contains("--skip-other");
    if (c.operation == Operation::ldif_export) {
        c.ldif_export.base = operands.at("--base");
        c.ldif_export.active = given.contains("--active");
        c.ldif_export.changes = given.contains("--changes");
        if (values.contains("--ldif-class")) {
            const std::string_view name = values.at("--ldif-class");
            if (name != "account" && name != "person") {
                e.throws = "Unknown LDIF class " + std::string(name) + ": use account or person.";
                return e;
            }
            c.ldif_export.person = name == "person";
        }
    }
    c.rehash = given.contains("--rehash");
    model_hash(e, values);
    return e;
}

// ---- Comparing -------------------------------------------------------------

bool same(const Command& a, const Command& b) {
    return a.operation == b.operation && a.hash.method == b.hash.method &&
           a.hash.cost == b.hash.cost && a.method_given == b.method_given &&
           a.from_stdin == b.from_stdin && a.quiet == b.quiet && a.create == b.create &&
           a.hashed == b.hashed && a.rehash == b.rehash && a.in_place == b.in_place &&
           a.file == b.file && a.name == b.name && a.why == b.why && a.ldif == b.ldif &&
           a.skip_other == b.skip_other && a.ldif_export.base == b.ldif_export.base &&
           a.ldif_export.person == b.ldif_export.person &&
           a.ldif_export.active == b.ldif_export.active &&
           a.ldif_export.changes == b.ldif_export.changes && a.cost_text == b.cost_text;
}

void show(const Command& c, const std::string& thrown) {
    std::fprintf(
        stderr,
        "  operation %d, method %d (given %d), cost %lu, stdin %d, quiet %d, create %d, "
        "hashed %d, rehash %d, in place %d, file %s, name %s, cost text %s\n  ldif %d, "
        "skip other %d, base %s, person %d, active %d, changes %d\n  why: %s  thrown: %s\n",
        static_cast<int>(c.operation), static_cast<int>(c.hash.method), c.method_given, c.hash.cost,
        c.from_stdin, c.quiet, c.create, c.hashed, c.rehash, c.in_place, c.file ? c.file : "(none)",
        c.name ? c.name : "(none)", c.cost_text ? std::string(*c.cost_text).c_str() : "(none)",
        c.ldif, c.skip_other, c.ldif_export.base ? c.ldif_export.base : "(none)",
        c.ldif_export.person, c.ldif_export.active, c.ldif_export.changes,
        c.why.empty() ? "(none)\n" : c.why.c_str(), thrown.empty() ? "(nothing)" : thrown.c_str());
}

void check(const std::vector<const char*>& argv) {
    const Expected want = model(argv);
    Command got;
    std::string thrown;
    try {
        got = quillet::parse_command_line(static_cast<int>(argv.size()), argv.data());
    } catch (const quillet::Failure& failure) {
        thrown = failure.what();
        if (thrown.empty()) {
            thrown = "(an empty message)";
        }
    }
    const bool ok =
        !want.throws.empty() ? thrown == want.throws : thrown.empty() && same(got, want.command);
    if (ok) {
        return;
    }
    std::fprintf(stderr, "parse_command_line differs from the model\nwords:");
    for (const char* w : argv) {
        std::fprintf(stderr, " [%s]", w);
    }
    std::fprintf(stderr, "\nexpected:\n");
    show(want.command, want.throws);
    std::fprintf(stderr, "got:\n");
    show(got, thrown);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t MOST_WORDS = 16;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<const char*> argv{"quillet"};
    for (std::size_t at = 0; size > 0 && at <= text.size() && argv.size() <= MOST_WORDS;) {
        argv.push_back(text.c_str() + at);
        at += std::string_view(text.c_str() + at).size() + 1;
    }
    check(argv);
    if (argv.size() >= 3) {
        check({"quillet", argv[1], argv[2]});
        check({"quillet", "-c", argv[1], argv[2]});
    }
    return 0;
}
