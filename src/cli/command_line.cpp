#include "cli/command_line.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/ldif_words.hpp"
#include "cli/option_words.hpp"
#include "cli/usage_lines.hpp"

namespace quillet {
namespace {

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

// The operation that the option words `w` and the `argc - i` words after
// them at argv[i] ask for, with its operands; Operation::usage (and its
// `why`) when they do not fit together. --help and --version stand alone.
Command operation_and_operands(const Words& w, int argc, const char* const argv[], int i) {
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
    return c;
}

// The options of an operation that is not usage, --help or --version: its
// flags, then the method (Failure for an unknown one) and the cost (Failure
// out of range, unless it is kept as text for the methods entries keep).
void put_options(const Words& w, Command& c) {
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
}

Command parse_options(int argc, const char* const argv[]) {
    Words w;
    int i = 1;
    if (std::optional<std::string> why = take_options(argc, argv, i, w)) {
        Command c;
        c.why = std::move(*why);
        return c;
    }
    Command c = operation_and_operands(w, argc, argv, i);
    if (c.operation != Operation::usage && c.operation != Operation::help &&
        c.operation != Operation::version) {
        put_options(w, c);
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
