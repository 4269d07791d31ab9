#include "password/terminal.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/failure.hpp"
#include "base/interrupt.hpp"

namespace quillet {
namespace {

constexpr int IN = STDIN_FILENO;

}  // namespace

void echo_off(termios& t) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ISIG);
}

Terminal::Terminal(Change change, int action) {
    if (tcgetattr(IN, &saved_) != 0) {
        seen_ = interrupt::continues();
        return;  // not a terminal
    }
    mine_ = saved_;
    change(mine_);
    // Registered first, so that a signal arriving during the change still
    // finds the settings to go back to.
    interrupt::restore_on_interrupt(IN, &saved_);
    try {
        take(action);
    } catch (...) {
        interrupt::restore_on_interrupt(IN, nullptr);
        throw;
    }
    active_ = true;
}

Terminal::~Terminal() {
    if (active_) {
        // A run in the background stops here until it is brought back.
        while (tcsetattr(IN, TCSANOW, &saved_) != 0 && errno == EINTR) {
        }
        interrupt::restore_on_interrupt(IN, nullptr);
    }
}

// A run in the background is stopped by the change (SIGTTOU) until it is in
// the foreground; the change counts only once no stop came between its start
// and its end, since a stop puts the saved settings back.
void Terminal::take(int action) {
    for (;;) {
        unsigned before = interrupt::continues();
        if (tcsetattr(IN, action, &mine_) == 0) {
            if (interrupt::continues() == before) {
                seen_ = before;
                return;
            }
            action = TCSAFLUSH;  // what was typed during the stop goes
        } else if (errno != EINTR) {
            throw could_not("set up the terminal", errno);
        }
    }
}

int Terminal::next_byte() {
    for (;;) {
        if (interrupt::wait_for_input(IN, seen_) == interrupt::Wait::continued) {
            if (active_) {
                take(TCSAFLUSH);
                return CONTINUED;
            }
            seen_ = interrupt::continues();  // a pipe or file reads on
            continue;
        }
        unsigned char c = 0;
        ssize_t n = ::read(IN, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n == 0) {
            return END_OF_INPUT;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw could_not("read password", errno);
        }
    }
}

}  // namespace quillet
