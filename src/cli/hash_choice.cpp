#include "cli/hash_choice.hpp"

#include "lines/entry_line.hpp"
#include "password/stored_hash.hpp"

namespace quillet {
namespace {

// The method and cost of a new hash for an entry whose stored hash is
// `stored`, before a cost given without a method is read.
HashChoice kept_choice(const Settings& settings, std::optional<std::string_view> stored) {
    if (settings.method_given || !stored) {
        return settings.hash;
    }
    const StoredHash old = read_stored_hash(*stored);
    if (!old.method) {
        return settings.hash;
    }
    const MethodInfo& method = info(*old.method);
    HashChoice kept{*old.method, 0};
    if (old.cost && method.max_cost != 0 && *old.cost >= method.min_cost &&
        *old.cost <= method.max_cost) {
        kept.cost = *old.cost;
    }
    return kept;
}

}  // namespace

HashChoice choice_for(const Settings& settings, std::optional<std::string_view> stored) {
    HashChoice choice = kept_choice(settings, stored);
    if (settings.cost_text) {
        choice.cost = cost_for(choice.method, *settings.cost_text);
    }
    return choice;
}

HashChoice choice_for_entry(const Settings& settings, std::optional<std::string_view> entry) {
    // With a method given, kept_choice does not look at the stored hash.
    if (settings.method_given && !settings.cost_text) {
        return settings.hash;
    }
    return choice_for(settings, entry && !settings.method_given
                                    ? std::optional(hash_field(*entry))
                                    : std::nullopt);
}

}  // namespace quillet
