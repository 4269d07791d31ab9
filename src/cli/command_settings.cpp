/*
 * Carries a parsed command's options over to the mode that runs.
 */
#include "cli/command_settings.hpp"

namespace quillet {

Settings settings_of(const Command& command) {
    // cost_text stays a view, so the text it points to must outlive the Settings.
    return {.hash = command.hash,
            .from_stdin = command.from_stdin,
            .quiet = command.quiet,
            .method_given = command.method_given,
            .hashed = command.hashed,
            .in_place = command.in_place,
            .ldif = command.ldif,
            .skip_other = command.skip_other,
            .cost_text = command.cost_text};
}

}  // namespace quillet
