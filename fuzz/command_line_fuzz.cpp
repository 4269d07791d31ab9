// Fuzz target for the command line (command_line.hpp): parse_command_line
// reads the words of the input, and its Command is compared with a model
// written here: the two base forms, then the option words checked against a
// table of the forms, each form the options it needs and those it allows.
// Every command line the model accepts fits exactly one form; the program
// must give that form's Command, or throw for its method or cost.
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

#include "command_line.hpp"
#include "failure.hpp"

namespace {

using quillet::Command;
using quillet::Method;
using quillet::Operation;

// ---- The model -------------------------------------------------------------

// The forms after the options: the option words each needs and allows.
struct Form {
    Operation operation;
    std::set<std::string_view> needs;
    std::set<std::string_view> allows;
};
const std::vector<Form> FORMS = {
    {Operation::update, {}, {"--method", "--cost", "--stdin", "--quiet"}},
    {Operation::create, {"-c"}, {"--method", "--cost", "--stdin", "--quiet"}},
    {Operation::verify, {"--verify"}, {"--stdin", "--quiet"}},
    {Operation::remove, {"--delete"}, {"--quiet"}},
    {Operation::batch, {"--batch"}, {"--method", "--cost", "--quiet", "-c"}},
};
const std::set<std::string_view> FLAGS = {"-c",      "--verify", "--delete", "--batch",
                                          "--stdin", "--quiet",  "--help",   "--version"};
const std::set<std::string_view> VALUED = {"--method", "--cost"};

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

struct Expected {
    Command command;
    const char* throws = nullptr;  // how the message of a refused method or cost begins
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

// The cost `text` as a number within [min, max], if `m` takes one and it is.
std::optional<unsigned long> cost_in(std::string_view text, const MethodCosts& m) {
    if (m.max == 0 || text.empty() || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
    if (text.size() > 9) {
        return std::nullopt;
    }
    const unsigned long cost = std::stoul(std::string(text));
    return cost >= m.min && cost <= m.max ? std::optional(cost) : std::nullopt;
}

Expected model(const std::vector<const char*>& argv) {
    const int argc = static_cast<int>(argv.size());
    Expected e;
    Command& c = e.command;
    if (argc == 3 || (argc == 4 && std::string_view(argv[1]) == "-c")) {
        c.operation = argc == 3 ? Operation::update : Operation::create;
        c.file = argv[argc - 2];
        c.name = argv[argc - 1];
        return e;
    }
    std::set<std::string_view> given;
    std::map<std::string_view, std::string_view> values;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        std::string_view word = argv[i];
        if (word == "--") {
            ++i;
            break;
        }
        std::string_view name = word.substr(0, word.find('='));
        const bool valued = word.find('=') != word.npos;
        if ((valued ? !VALUED.contains(name) : !FLAGS.contains(name)) ||
            !given.insert(name).second) {
            return e;
        }
        if (valued) {
            values[name] = word.substr(name.size() + 1);
        }
    }
    if (given.contains("--help") || given.contains("--version")) {
        if (argc == 2) {
            c.operation = given.contains("--help") ? Operation::help : Operation::version;
        }
        return e;
    }
    if (argc - i != 2) {
        return e;
    }
    int forms = 0;
    for (const Form& f : FORMS) {
        if (fits(f, given)) {
            c.operation = f.operation;
            ++forms;
        }
    }
    if (forms != 1) {
        if (forms > 1) {
            std::fprintf(stderr, "the model's forms overlap\n");
            std::abort();
        }
        return e;
    }
    c.file = argv[i];
    c.name = argv[i + 1];
    c.from_stdin = given.contains("--stdin");
    c.quiet = given.contains("--quiet");
    c.create = given.contains("-c") && c.operation == Operation::batch;
    MethodCosts m = METHODS.at("des");
    if (values.contains("--method")) {
        auto at = METHODS.find(values["--method"]);
        if (at == METHODS.end()) {
            e.throws = "Unknown hash method ";
            return e;
        }
        m = at->second;
        c.hash.method = m.method;
    }
    if (values.contains("--cost")) {
        std::optional<unsigned long> cost = cost_in(values["--cost"], m);
        if (!cost) {
            e.throws = "Cost ";
            return e;
        }
        c.hash.cost = *cost;
    }
    return e;
}

// ---- Comparing -------------------------------------------------------------

bool same(const Command& a, const Command& b) {
    return a.operation == b.operation && a.hash.method == b.hash.method &&
           a.hash.cost == b.hash.cost && a.from_stdin == b.from_stdin && a.quiet == b.quiet &&
           a.create == b.create && a.file == b.file && a.name == b.name;
}

void show(const Command& c, const char* thrown) {
    std::fprintf(stderr,
                 "  operation %d, method %d, cost %lu, stdin %d, quiet %d, create %d, file %s, "
                 "name %s, thrown: %s\n",
                 static_cast<int>(c.operation), static_cast<int>(c.hash.method), c.hash.cost,
                 c.from_stdin, c.quiet, c.create, c.file ? c.file : "(none)",
                 c.name ? c.name : "(none)", thrown ? thrown : "(nothing)");
}

void check(const std::vector<const char*>& argv) {
    const Expected want = model(argv);
    Command got;
    std::string thrown;
    try {
        got = quillet::parse_command_line(static_cast<int>(argv.size()), argv.data());
    } catch (const quillet::Failure& failure) {
        thrown = failure.what();
    }
    const bool ok =
        want.throws ? thrown.starts_with(want.throws) : thrown.empty() && same(got, want.command);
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
    show(got, thrown.empty() ? nullptr : thrown.c_str());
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
