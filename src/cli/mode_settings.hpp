// What the options ask of a mode: the Settings that every mode takes, made
// from the parsed command line (settings_of, command_settings.hpp). A header
// of its own, so that a mode, and what a mode calls, includes only this of
// the command line.
#pragma once

#include <optional>
#include <string_view>

#include "password/methods.hpp"

namespace quillet {

struct Settings {
    HashChoice hash;          // the method and cost of new hashes
    bool from_stdin = false;  // the password is one line of standard input
    bool quiet = false;       // no progress lines on standard output
    // `hash` was asked for (--method). Without it, a replaced entry keeps the
    // method and cost of its stored hash (see stored_hash.hpp; a method that
    // quillet cannot make, or none, gives `hash`), and new entries get `hash`.
    bool method_given = false;
    bool hashed = false;      // a batch list holds hashes, taken as given (batch_entries.hpp)
    bool in_place = false;    // the new content is always written in place (replace_way.hpp)
    bool ldif = false;        // a batch list is an LDIF (ldif_list.hpp); hashed is set too
    bool skip_other = false;  // its entries of other schemes are skipped, with a count
    // --cost without --method (update and batch): read for the method each
    // entry gets, by choice_for (hash_choice.hpp); the Failure of cost_for()
    // when that method does not take it.
    std::optional<std::string_view> cost_text;
};

}  // namespace quillet
