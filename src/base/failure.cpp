/*
 * Builds the program's failure messages, with could_not joining the attempted action to the
 * system's text for an errno value.
 */
#include "base/failure.hpp"

#include <cstring>

namespace quillet {

std::string error_text(int err) {
    return std::strerror(err);
}

Failure could_not(std::string_view what, int err) {
    std::string message("Could not ");
    message.append(what).append(": ").append(error_text(err));
    return Failure(message);
}

}  // namespace quillet
