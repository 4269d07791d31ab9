#include "cli/entry_view.hpp"

#include "password/methods.hpp"

namespace quillet {

const char* method_name(const StoredHash& stored) {
    return stored.method && stored.well_formed ? info(*stored.method).name : "unknown";
}

std::string cost_text(const StoredHash& stored) {
    return stored.cost && stored.well_formed ? std::to_string(*stored.cost) : "-";
}

}  // namespace quillet
