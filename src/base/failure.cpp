#include "base/failure.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace quillet {

std::string error_text(int err) {
    return std::strerror(err);
}

namespace {

Printer printer = nullptr;

}  // namespace

Failure could_not(std::string_view what, int err) {
    std::string message("Could not ");
    message.append(what).append(": ").append(error_text(err));
    return Failure(message, err);
}

Failure could_not(std::string_view what, std::string_view why) {
    std::string message("Could not ");
    message.append(what).append(": ").append(why);
    return Failure(message);
}

void tell(const Failure& failure) {
    if (printer != nullptr) {
        printer(failure.what());
    }
}

void print_told_through(Printer to) {
    printer = to;
}

}  // namespace quillet
