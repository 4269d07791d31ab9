// The option words of the LDIF forms, for the command line (command_line.hpp):
// --ldif=FILE (the export) with --base=DN, --ldif-class=account|person,
// --active and --changes; and --ldif and --skip-other of --batch. What they
// are, whether they fit together, and the export they ask for are here; how
// they fit the other words is command_line.cpp's.
//
// --base and --ldif-class take their values after '=' only; "--ldif" alone
// is --batch's word, "--ldif=FILE" the export. Each is taken at most once.
#pragma once

#include <optional>
#include <string_view>

#include "cli/ldif_export.hpp"

namespace quillet {

struct Command;

struct LdifWords {
    std::optional<std::string_view> file;  // --ldif=FILE
    std::optional<std::string_view> base;
    std::optional<std::string_view> ldif_class;
    bool active = false;
    bool changes = false;
    bool ldif = false;  // --batch --ldif
    bool skip_other = false;
};

enum class LdifWord { other, taken, repeated, needs_value };

// Takes the option word "--NAME" or "--NAME=VALUE" (`word` without the
// dashes) when it is one of these.
LdifWord take_ldif_word(std::string_view word, LdifWords& w);

// Whether the words make an export: --ldif=FILE, a --base that is not empty,
// no --ldif-class with --changes, neither --ldif nor --skip-other.
bool export_fits(const LdifWords& w);

// Whether the words fit a run that is not the export, of --batch (`batch`)
// with or without --hashed (`hashed`): none of the export's words; --ldif
// only with --batch and without --hashed; --skip-other only with --ldif.
bool fits_other_run(const LdifWords& w, bool batch, bool hashed);

// Puts what the words say into the command `c` of an operation that they fit
// (c.operation set): --batch --ldif reads a list of hashes (c.hashed);
// for the export, the export asked for, pointing into the words. Throws the
// Failure "Unknown LDIF class NAME: use account or person.".
void put_ldif_words(const LdifWords& w, Command& c);

}  // namespace quillet
