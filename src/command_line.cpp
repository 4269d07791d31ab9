/*
 * Turns the argument vector into a Command. The two base forms are matched by word count first.
 * For the rest, take() gathers the option words into a Words, operation_of() decides whether they
 * fit together, and parse_options() fills the Command from both. A command line of the wrong shape
 * comes back as Operation::usage, the default of a fresh Command, so an early return needs no
 * further setup. Method and cost values are looked at last, so a Failure about them arises only
 * once the shape is right.
 */
#include "command_line.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "failure.hpp"

// The build gives the project's version; a build without it (the fuzz
// target's) says so.
#ifndef QUILLET_VERSION
#define QUILLET_VERSION "(version unknown)"
#endif

namespace quillet {
namespace {

// What the option words said, before they are checked against each other.
struct Words {
    bool create = false;
    bool verify = false;
    bool remove = false;
    bool batch = false;
    bool from_stdin = false;
    bool quiet = false;
    bool in_place = false;
    bool help = false;
    bool version = false;
    // Engaged as soon as the option is given, so an empty value, as in "--method=", still counts
    // as given and a second one is refused.
    std::optional<std::string_view> method;
    std::optional<std::string_view> cost;
};

// Sets `flag` unless it was set before; false for a repeated option.
bool once(bool& flag) {
    // exchange() sets the flag and yields its former value, so the first call gives true and later
    // ones false.
    return !std::exchange(flag, true);
}

bool once(std::optional<std::string_view>& value, std::string_view given) {
    if (value) {
        return false;
    }
    value = given;
    return true;
}

// Takes one option word; false when it is not a valid one.
bool take(std::string_view word, Words& w) {
    if (word == "-c") {
        return once(w.create);
    }
    if (!word.starts_with("--")) {
        return false;
    }
    std::string_view name = word.substr(2);
    std::size_t eq = name.find('=');
    // The presence of '=' decides the kind of option: "--verify=1" and a bare "--method" are both
    // refused, since neither name is looked up among the other kind.
    if (eq != std::string_view::npos) {
        std::string_view value = name.substr(eq + 1);
        name = name.substr(0, eq);
        if (name == "method") {
            return once(w.method, value);
        }
        if (name == "cost") {
            return once(w.cost, value);
        }
        return false;
    }
    struct Flag {
        std::string_view name;
        // A pointer to member, so that one constant table can set the flags of whichever Words is
        // passed in.
        bool Words::*flag;
    };
    static constexpr Flag FLAGS[] = {
        {"verify", &Words::verify},    {"delete", &Words::remove}, {"batch", &Words::batch},
        {"stdin", &Words::from_stdin}, {"quiet", &Words::quiet},   {"help", &Words::help},
        {"version", &Words::version},  {"in-place", &Words::in_place},
    };
    for (const Flag& f : FLAGS) {
        if (name == f.name) {
            return once(w.*f.flag);
        }
    }
    return false;
}

// A lone "-" is an ordinary word, and so is an empty one, so either ends the options.
bool is_option(std::string_view word) {
    return word.size() > 1 && word[0] == '-';
}

// The operation the option words ask for, or usage when they do not fit
// together.
Operation operation_of(const Words& w) {
    // The sum counts the operations asked for: --verify with --batch gives 2, which is refused
    // below.
    const int operations = int{w.verify} + int{w.remove} + int{w.batch};
    const bool hashing = w.method || w.cost;
    if (operations > 1) {
        return Operation::usage;
    }
    // Neither operation makes a hash or a new file, so -c, --method and --cost do not fit.
    // Deleting reads no password and verifying writes nothing, which rules out --stdin for the one
    // and --in-place for the other.
    if (w.verify || w.remove) {
        if (w.create || hashing || (w.remove && w.from_stdin) || (w.verify && w.in_place)) {
            return Operation::usage;
        }
        return w.verify ? Operation::verify : Operation::remove;
    }
    // The passwords come from LIST here, so --stdin is refused.
    if (w.batch) {
        return w.from_stdin ? Operation::usage : Operation::batch;
    }
    return w.create ? Operation::create : Operation::update;
}

Command parse_options(int argc, const char* const argv[]) {
    Words w;
    int i = 1;
    for (; i < argc && is_option(argv[i]); ++i) {
        if (std::string_view(argv[i]) == "--") {
            // Steps past "--" itself, since break skips the loop's own increment. In "--quiet --
            // -f bob" i ends at 3 of argc 5, which leaves the two words "-f" and "bob".
            ++i;
            break;
        }
        if (!take(argv[i], w)) {
            return {};
        }
    }
    Command c;
    if (w.help || w.version) {
        // Requiring a single word also means that --help and --version cannot both be set here.
        if (argc == 2) {
            c.operation = w.help ? Operation::help : Operation::version;
        }
        return c;
    }
    if (argc - i != 2) {
        return c;
    }
    c.operation = operation_of(w);
    if (c.operation == Operation::usage) {
        return c;
    }
    // Both pointers refer to the strings of argv, which must outlive the Command.
    c.file = argv[i];
    c.name = argv[i + 1];
    c.from_stdin = w.from_stdin;
    c.quiet = w.quiet;
    c.in_place = w.in_place;
    // Set for batch only: "-c --quiet FILE USER" is told apart by Operation::create and leaves
    // this false.
    c.create = w.create && c.operation == Operation::batch;
    if (w.method) {
        c.hash.method = method_named(*w.method);
    }
    // The cost is read against the chosen method, so it must come after it; the order of the two
    // options on the command line does not matter.
    if (w.cost) {
        c.hash.cost = cost_for(c.hash.method, *w.cost);
    }
    return c;
}

// Status 0 once standard output has taken the text.
int flushed() {
    // ferror() also catches a write that failed before this flush, which is why help() and
    // version() need not check their fputs().
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw Failure("Could not write to standard output: " + error_text(errno));
    }
    return 0;
}

}  // namespace

// Two words never reach parse_options(): "quillet --verify bob" updates bob in a file named
// "--verify".
Command parse_command_line(int argc, const char* const argv[]) {
    Command c;
    if (argc == 3) {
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

int help() {
    std::fputs(
        "Usage: quillet [-c] passwordfile username\n"
        "The -c flag creates a new file.\n"
        "\n"
        "Forms (FILE is the passwordfile, USER the username):\n"
        "  quillet [--method=NAME] [--cost=N] [--stdin] [--quiet] [--in-place] [-c] FILE USER\n"
        "  quillet --verify [--stdin] [--quiet] FILE USER\n"
        "  quillet --delete [--quiet] [--in-place] FILE USER\n"
        "  quillet --batch [--method=NAME] [--cost=N] [--quiet] [--in-place] [-c] FILE LIST\n"
        "  quillet --help | --version\n"
        "\n"
        "Options:\n"
        "  -c             create the file anew with the given entries only\n"
        "  --method=NAME  hash method: des (the default), md5, sha256, sha512, bcrypt\n"
        "                 or yescrypt (recommended)\n"
        "  --cost=N       rounds for sha256 and sha512 (1000 to 999999999), cost for\n"
        "                 bcrypt (4 to 31) or yescrypt (1 to 11)\n"
        "  --stdin        read the password as one line of standard input, unprompted\n"
        "  --verify       check a password against the user's entry; change nothing\n"
        "  --delete       remove every entry of the user\n"
        "  --batch        set every user of LIST, lines user:password (\"-\": standard\n"
        "                 input), in one pass\n"
        "  --quiet        print no progress lines\n"
        "  --in-place     always write the file in place, never by rename\n"
        "  --help         print this text\n"
        "  --version      print the version\n"
        "  --             end of the options\n",
        stdout);
    return flushed();
}

int version() {
    std::fputs("quillet " QUILLET_VERSION "\n", stdout);
    return flushed();
}

}  // namespace quillet
