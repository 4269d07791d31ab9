// An owned file descriptor: closed when it goes out of scope, unless it has
// been closed on purpose (close(), which reports the outcome) or handed on
// (release()). Moving hands the descriptor to the new owner.
#pragma once

#include <unistd.h>

#include <utility>

namespace quillet {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes the descriptor held, if any, ignoring the outcome, and owns `fd`.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

    // Closes now and reports whether the close succeeded (errno is set if not).
    // A descriptor whose data matter is closed this way, never by the destructor.
    bool close() {
        int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

    // Gives the descriptor up without closing it; the caller owns it now.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

}  // namespace quillet
