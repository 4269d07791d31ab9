// The option words of a command line, each taken at most once, before they
// are checked against each other (that is command_line.cpp's): long words
// ("--name", "--name=value", or for --method and --cost also "--name value"
// as two words), "-c" as a word of its own, and the LDIF forms' words
// (ldif_words.hpp). The values point into the command line's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/ldif_words.hpp"

namespace quillet {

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
    LdifWords ldif;
};

// Whether `word` is "--" and the name of an option, with or without "=value".
bool names_option(std::string_view word);

// Takes the option words from argv[i] on (the words that begin with '-' and
// are more than "-"), leaving `i` at the first word after them (past a
// "--"). For a word that cannot be taken, the line after the usage lines
// that says why: "" for a repeated option or a word of one dash other than
// "-c", else usage_lines.hpp's line for an unknown option or one that needs
// a value; `w` then holds the words taken before it.
std::optional<std::string> take_options(int argc, const char* const argv[], int& i, Words& w);

}  // namespace quillet
