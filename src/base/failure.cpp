#include "base/failure.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quillet {

std::string error_text(int err) {
    return std::strerror(err);
}

Failure could_not(std::string_view what, int err) {
    std::string message("Could not ");
    message.append(what).append(": ").append(error_text(err));
    return Failure(message);
}

void write_failed(int fd, std::string_view what, int err) {
    const Failure failure = could_not("write " + std::string(what), err);
    if (fd == STDOUT_FILENO && err == EPIPE) {
        throw OutputClosed(failure.what());
    }
    throw failure;
}

}  // namespace quillet
