// The Settings (mode_settings.hpp) that a parsed command line (command_line.hpp)
// gives the mode it runs: each of the command's options that a mode reads,
// by name, so that main() only parses and dispatches.
//
// Calling sequence: mode(..., settings_of(parse_command_line(argc, argv))).
// Never fails.
#pragma once

#include "cli/command_line.hpp"
#include "cli/mode_settings.hpp"

namespace quillet {

Settings settings_of(const Command& command);

}  // namespace quillet
