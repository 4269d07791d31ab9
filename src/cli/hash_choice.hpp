// The method and cost of the new hash of an entry, from the Settings and the
// entry's stored hash: what update, --batch and their checks inside the lock
// share.
#pragma once

#include <optional>
#include <string_view>

#include "cli/mode_settings.hpp"
#include "password/methods.hpp"

namespace quillet {

// The method and cost of the new hash of an entry whose stored hash field is
// `stored` (nullopt for a new entry): see Settings::method_given; with a
// Settings::cost_text, that cost read for its method (which may throw).
HashChoice choice_for(const Settings& settings, std::optional<std::string_view> stored);

// choice_for for the entry whose line's text is `entry` (nullopt for a new
// entry), its hash field read only when the choice depends on it.
HashChoice choice_for_entry(const Settings& settings, std::optional<std::string_view> entry);

}  // namespace quillet
