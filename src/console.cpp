#include "console.hpp"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "failure.hpp"
#include "interrupt.hpp"
#include "secrets.hpp"

namespace quillet {
namespace {

constexpr int IN = STDIN_FILENO;
constexpr int END = -1;
constexpr int CONTINUED = -2;  // the run was continued after a stop

void show(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(fd, text, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the dialogue goes on without its decoration
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void lost_input(int err) {
    if (err == 0) {
        throw Failure("Could not read password: end of input.");
    }
    throw Failure("Could not read password: " + error_text(err));
}

}  // namespace

Answer::Answer() {
    lock_in_memory(text_, sizeof text_);
}

Answer::Answer(std::size_t limit)
    : limit_(limit < ANSWER_CAPACITY ? limit : ANSWER_CAPACITY), ends_when_full_(false) {
    lock_in_memory(text_, sizeof text_);
}

void Answer::wipe() {
    explicit_bzero(text_, sizeof text_);
    size_ = 0;
    too_long_ = false;
}

bool operator==(const Answer& a, const Answer& b) {
    return a.size() == b.size() && a.too_long() == b.too_long() &&
           std::memcmp(a.c_str(), b.c_str(), a.size()) == 0;
}

Console::Console() {
    keep_out_of_dumps();
    if (tcgetattr(IN, &saved_) != 0) {
        return;  // not a terminal: answers come as lines
    }
    terminal_ = true;
    raw_ = saved_;
    raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    raw_.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
    // Registered first, so that a signal arriving during the change still
    // finds the settings to go back to.
    interrupt::restore_on_interrupt(IN, &saved_);
    try {
        take_terminal();
    } catch (...) {
        interrupt::restore_on_interrupt(IN, nullptr);
        throw;
    }
}

Console::~Console() {
    if (terminal_) {
        tcflush(IN, TCIFLUSH);
        // A run in the background stops here until it is brought back.
        while (tcsetattr(IN, TCSANOW, &saved_) != 0 && errno == EINTR) {
        }
        interrupt::restore_on_interrupt(IN, nullptr);
    }
}

// Key-by-key mode, with type-ahead discarded. A run in the background is
// stopped by the change (SIGTTOU) until it is in the foreground; the change
// counts only once no stop came between it and its end, since a stop puts the
// saved settings back.
void Console::take_terminal() {
    for (;;) {
        unsigned before = interrupt::continues();
        if (tcsetattr(IN, TCSAFLUSH, &raw_) == 0) {
            if (interrupt::continues() == before) {
                seen_ = before;
                return;
            }
        } else if (errno != EINTR) {
            throw Failure("Could not set up the terminal: " + error_text(errno));
        }
    }
}

void Console::ask(const char* prompt, Answer& answer) {
    answer.wipe();
    if (terminal_) {
        tcflush(IN, TCIFLUSH);
    }
    for (;;) {
        show(STDERR_FILENO, prompt);
        if (!terminal_) {
            read_line(answer);
            break;
        }
        if (read_keys(answer)) {
            break;
        }
        // Continued after a stop: the dialogue starts this answer afresh.
        answer.wipe();
        take_terminal();
    }
    std::fflush(stdout);  // what the caller printed before comes first
    show(STDOUT_FILENO, "\r\n");
    if (terminal_) {
        tcflush(IN, TCIFLUSH);
    }
}

int Console::next_byte() {
    if (pending_ != END) {
        return std::exchange(pending_, END);
    }
    for (;;) {
        if (interrupt::wait_for_input(IN, seen_) == interrupt::Wait::continued) {
            if (terminal_) {
                return CONTINUED;
            }
            seen_ = interrupt::continues();  // a script reads on
            continue;
        }
        unsigned char c = 0;
        ssize_t n = ::read(IN, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n == 0) {
            return END;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            lost_input(errno);
        }
    }
}

// False when the run was continued after a stop before the answer was
// complete.
bool Console::read_keys(Answer& answer) {
    while (!(answer.full() && answer.ends_when_full())) {
        int c = next_byte();
        if (c == CONTINUED) {
            return false;
        }
        if (c == END) {
            lost_input(0);
        }
        if (c == '\r' || c == '\n') {
            return true;
        }
        answer.push_back(static_cast<char>(c));
    }
    return true;
}

void Console::read_line(Answer& answer) {
    bool any = false;
    for (;;) {
        int c = next_byte();
        if (c == END) {
            if (!any) {
                lost_input(0);
            }
            return;
        }
        any = true;
        if (c == '\n') {
            return;
        }
        if (c == '\r') {
            int after = next_byte();
            if (after != '\n') {
                pending_ = after;
            }
            return;
        }
        if (!answer.full() || !answer.ends_when_full()) {
            answer.push_back(static_cast<char>(c));
        }
    }
}

}  // namespace quillet
