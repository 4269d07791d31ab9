#include "stdin_password.hpp"

#include <unistd.h>

#include <cerrno>

#include "console.hpp"
#include "failure.hpp"

namespace quillet {
namespace {

constexpr int END = -1;

int next_byte() {
    for (;;) {
        unsigned char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n == 0) {
            return END;
        }
        if (errno != EINTR) {
            throw Failure("Could not read password: " + error_text(errno));
        }
    }
}

}  // namespace

void read_password_line(Answer& answer) {
    answer.wipe();
    bool cr = false;  // the byte before was a CR, not yet kept
    int c = next_byte();
    if (c == END) {
        throw Failure("Could not read password: end of input.");
    }
    for (; c != END && c != '\n'; c = next_byte()) {
        if (cr) {
            answer.push_back('\r');
        }
        cr = c == '\r';
        if (!cr) {
            answer.push_back(static_cast<char>(c));
        }
    }
    if (cr && c == END) {
        answer.push_back('\r');
    }
}

}  // namespace quillet
