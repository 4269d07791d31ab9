#include "cli/entry_view.hpp"

#include "password/methods.hpp"

namespace quillet {

const char* method_name(const StoredHash& stored) {
    return stored.method && stored.well_formed ? info(*stored.method).name : "unknown";
}

std::string cost_text(const StoredHash& stored) {
    return stored.cost && stored.well_formed ? std::to_string(*stored.cost) : "-";
}

std::string shown_name(std::string_view name, bool cut) {
    return cut ? printable(name) + "..." : printable(name);
}

}  // namespace quillet
