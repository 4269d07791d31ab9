// The lines that follow the usage lines (run.hpp's usage()) to say what is
// wrong with a command line (command_line.hpp's Command::why). Each ends with
// a line end.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_line.hpp"

namespace quillet {

// "Unknown option WORD: quillet --help lists the options.", WORD escaped as
// printable() escapes it.
std::string unknown_option(std::string_view word);

// "Option WORD needs a value: quillet --help lists the options.", the same.
std::string option_needs_value(std::string_view word);

// For a form given fewer than its two words, named by its operation's word:
// "--verify needs passwordfile and username." (--delete, --lock, --unlock
// alike) or "--batch needs passwordfile and list."; "" for the other
// operations.
std::string missing_words(Operation operation);

}  // namespace quillet
