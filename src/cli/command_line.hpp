// The command line: which operation a run performs, on which file, with
// which options.
//
// The two base forms come first: exactly two words after the program name
// are update mode (whatever the first word looks like) unless the first is
// one of the options ("--" and an option's name, with or without "=value"),
// and exactly "-c" and two words are create mode. Every other
// command line is options followed by exactly two words (FILE, then USER or,
// with --batch, LIST). The options are long words ("--name", "--name=value",
// or for --method and --cost also "--name value" as two words), each at most
// once, and "-c" as a word of its own; "--" ends them, and so does the first
// word that is not an option. --help and --version stand alone. The
// operations that take one operand take it after '=', and no words follow
// their options: --print=USER, --list=FILE, --check=FILE and --ldif=FILE
// (which needs --base=DN; --base and --ldif-class take their values after
// '=' only). A command line that is none of these is Operation::usage; when
// an option word that begins with "--" is no option, or is the last word and
// needs a value, or an operation with two words (--verify, --delete, --lock,
// --unlock, --batch) comes with fewer, `why` says so (a line for after the
// usage lines). What --help and --version print is help.hpp's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/ldif_export.hpp"
#include "password/methods.hpp"

namespace quillet {

enum class Operation {
    usage,
    help,
    version,
    create,
    update,
    verify,
    remove,
    batch,
    print,
    list,
    check,
    lock,
    unlock,
    ldif_export
};

struct Command {
    Operation operation = Operation::usage;
    HashChoice hash;            // --method, --cost (des by default; yescrypt for --check, --rehash)
    bool method_given = false;  // --method was given
    bool from_stdin = false;    // --stdin: the password is one line of standard input
    bool quiet = false;         // --quiet: no progress lines
    bool create = false;        // --batch with -c: the file gets exactly the listed entries
    bool hashed = false;        // --batch --hashed: the list holds hashes
    bool rehash = false;        // --verify --rehash
    bool in_place = false;      // --in-place: the new content is always written in place
    bool ldif = false;          // --batch --ldif: the list is an LDIF (hashed is set too)
    bool skip_other = false;    // --skip-other: its entries of other schemes are skipped
    LdifExport ldif_export;     // --ldif=FILE: --base, --ldif-class, --active, --changes
    const char* file = nullptr;
    const char* name = nullptr;  // the user, or with --batch the list ("-": standard input)
    std::string why;             // with Operation::usage: a line that says what is wrong, or ""
    // --cost without --method in an update or a batch that is not a create:
    // the text, read for the method each entry will get (its own, kept, or
    // the default for a new one); hash.cost stays 0.
    std::optional<std::string_view> cost_text;
    // --list=FILE and --check=FILE give the file and no name, --print=USER the
    // name and no file; method_given tells whether --method was given.
};

// Reads the command line. Throws a Failure for an unknown method or a cost
// out of range (only for a command line that is otherwise valid, and not for
// a cost_text); a command
// line of the wrong shape gives Operation::usage.
Command parse_command_line(int argc, const char* const argv[]);

}  // namespace quillet
