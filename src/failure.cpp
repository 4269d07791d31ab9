/*
 * Supplies the system's error descriptions and the closing half of Fd, where only close() reports
 * whether closing worked.
 */
#include "failure.hpp"

#include <cstring>
#include <utility>

#include "fd.hpp"

#include <unistd.h>

namespace quillet {

std::string error_text(int err) {
    return std::strerror(err);
}

void Fd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool Fd::close() {
    // Given up before closing, so the destructor cannot close the same number again, even after a
    // failure.
    int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

}  // namespace quillet
