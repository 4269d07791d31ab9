#include "cli/usage_lines.hpp"

#include "base/printable.hpp"

namespace quillet {

std::string unknown_option(std::string_view word) {
    return "Unknown option " + printable(word) + ": quillet --help lists the options.\n";
}

std::string option_needs_value(std::string_view word) {
    return "Option " + printable(word) + " needs a value: quillet --help lists the options.\n";
}

std::string missing_words(Operation operation) {
    if (operation == Operation::batch) {
        return "--batch needs passwordfile and list.\n";
    }
    const char* word = operation == Operation::verify   ? "--verify"
                       : operation == Operation::remove ? "--delete"
                       : operation == Operation::lock   ? "--lock"
                       : operation == Operation::unlock ? "--unlock"
                                                        : nullptr;
    return word == nullptr ? "" : std::string(word) + " needs passwordfile and username.\n";
}

}  // namespace quillet
