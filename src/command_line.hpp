// The command line: which operation a run performs, on which file, with
// which options.
//
// The two base forms come first and are never read as options: exactly two
// words after the program name are update mode (whatever the first word
// looks like), and exactly "-c" and two words are create mode. Every other
// command line is options followed by exactly two words (FILE, then USER or,
// with --batch, LIST). The options are long words ("--name" or
// "--name=value"), each at most once, and "-c" as a word of its own; "--"
// ends them, and so does the first word that is not an option. --help and
// --version stand alone. A command line that is none of these is
// Operation::usage.
#pragma once

#include <string>

#include "hash.hpp"

namespace quillet {

enum class Operation { usage, help, version, create, update, verify, remove, batch };

struct Command {
    Operation operation = Operation::usage;
    HashChoice hash;          // --method, --cost (des by default)
    bool from_stdin = false;  // --stdin: the password is one line of standard input
    bool quiet = false;       // --quiet: no progress lines
    bool in_place = false;    // --in-place: the new content is always written in place
    bool create = false;      // --batch with -c: the file gets exactly the listed entries
    const char* file = nullptr;
    const char* name = nullptr;  // the user, or with --batch the list ("-": standard input)
};

// Reads the command line. Throws a Failure for an unknown method or a cost
// out of range (only for a command line that is otherwise valid); a command
// line of the wrong shape gives Operation::usage.
Command parse_command_line(int argc, const char* const argv[]);

// The usage lines and a summary of the options on standard output; status 0.
int help();

// "quillet " and the version on standard output; status 0.
int version();

}  // namespace quillet
