#include "stdin_password.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console.hpp"
#include "failure.hpp"
#include "interrupt.hpp"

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

// The terminal's echo off for the life of the object, when standard input
// is a terminal.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) {
            return;  // not a terminal
        }
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ISIG);
        // Registered first, so that a signal during the change finds the
        // settings to go back to.
        interrupt::restore_on_interrupt(STDIN_FILENO, &saved_);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
            int err = errno;
            interrupt::restore_on_interrupt(STDIN_FILENO, nullptr);
            throw could_not("set up the terminal", err);
        }
        terminal_ = true;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (terminal_) {
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
            interrupt::restore_on_interrupt(STDIN_FILENO, nullptr);
        }
    }

private:
    termios saved_{};
    bool terminal_ = false;
};

}  // namespace

void read_password_line(Answer& answer) {
    answer.wipe();
    EchoOff echo_off;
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
