#include "console.hpp"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "failure.hpp"
#include "interrupt.hpp"

namespace quillet {
namespace {

constexpr int IN = STDIN_FILENO;
constexpr int END = -1;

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
    if (tcgetattr(IN, &saved_) != 0) {
        return;  // not a terminal: answers come as lines
    }
    terminal_ = true;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Registered first, so that a signal arriving during the change still
    // finds the settings to go back to.
    interrupt::restore_on_interrupt(IN, &saved_);
    if (tcsetattr(IN, TCSAFLUSH, &raw) != 0) {
        int err = errno;
        interrupt::restore_on_interrupt(IN, nullptr);
        throw Failure("Could not set up the terminal: " + error_text(err));
    }
}

Console::~Console() {
    if (terminal_) {
        tcflush(IN, TCIFLUSH);
        tcsetattr(IN, TCSANOW, &saved_);
        interrupt::restore_on_interrupt(IN, nullptr);
    }
}

void Console::ask(const char* prompt, Answer& answer) {
    answer.wipe();
    if (terminal_) {
        tcflush(IN, TCIFLUSH);
    }
    show(STDERR_FILENO, prompt);
    if (terminal_) {
        read_keys(answer);
    } else {
        read_line(answer);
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
        unsigned char c = 0;
        ssize_t n = ::read(IN, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n == 0) {
            return END;
        }
        if (errno != EINTR) {
            lost_input(errno);
        }
    }
}

void Console::read_keys(Answer& answer) {
    while (!(answer.full() && answer.ends_when_full())) {
        int c = next_byte();
        if (c == END) {
            lost_input(0);
        }
        if (c == '\r' || c == '\n') {
            return;
        }
        answer.push_back(static_cast<char>(c));
    }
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
