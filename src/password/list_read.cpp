#include "password/list_read.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "password/terminal.hpp"

namespace quillet {
namespace {

constexpr std::size_t PRESIZE_MOST = std::size_t{16} << 20;

Failure cannot_read(std::string_view title, int error) {
    return Failure("Could not read list " + std::string(title) + ": " + error_text(error));
}

void read_terminal(SecretBuffer& text, std::size_t step, const std::function<void()>& more) {
    Terminal in(echo_off, TCSANOW);
    for (int c = in.next_byte(); c != END_OF_INPUT; c = in.next_byte()) {
        if (c != CONTINUED) {
            *text.grow(1) = static_cast<char>(c);
            text.added(1);
            if (c == '\n' || text.size() % step == 0) {
                more();
            }
        }
    }
}

void read_descriptor(int fd, std::string_view title, SecretBuffer& text, std::size_t most,
                     const std::function<void()>& more) {
    // A file's room is taken at once (and the end of input found within it),
    // so that the buffer need not grow; but no more room than PRESIZE_MOST
    // before the bytes are there (a large sparse file may fail at its first
    // line).
    constexpr std::size_t CHUNK = std::size_t{64} * 1024;
    std::size_t known = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::size_t>(st.st_size) < std::min(most, PRESIZE_MOST)) {
        known = static_cast<std::size_t>(st.st_size) + 1;
        (void)text.grow(known);
    }
    for (;;) {
        const std::size_t size = text.size();
        std::size_t want = std::min(CHUNK, most + 1 - std::min(most + 1, size));
        if (size < known) {
            want = std::min(want, known - size);
        }
        ssize_t n = ::read(fd, text.grow(want), want);
        if (n > 0) {
            text.added(static_cast<std::size_t>(n));
            if (text.size() >= known) {
                more();  // a file of a known size: checked at once at its end
            }
        } else if (n == 0) {
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A standard input that the caller left non-blocking: waited on.
            pollfd p{fd, POLLIN, 0};
            (void)::ppoll(&p, 1, nullptr, nullptr);
        } else if (errno != EINTR) {
            throw cannot_read(title, errno);
        }
    }
}

}  // namespace

void read_list_bytes(const char* list, std::string_view title, SecretBuffer& text,
                     std::size_t most, std::size_t step, const std::function<void()>& more) {
    text.set_most(most + 2);  // the NUL, and one byte too many
    if (std::strcmp(list, "-") != 0) {
        Fd own(::open(list, O_RDONLY | O_NOCTTY | O_CLOEXEC));
        if (!own.valid()) {
            throw cannot_read(title, errno);
        }
        read_descriptor(own.get(), title, text, most, more);
    } else if (::isatty(STDIN_FILENO) == 1) {
        read_terminal(text, step, more);
    } else {
        read_descriptor(STDIN_FILENO, title, text, most, more);
    }
}

}  // namespace quillet
