#include "password/console.hpp"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/failure.hpp"
#include "base/io.hpp"
#include "base/secrets.hpp"
#include "password/terminal.hpp"

namespace quillet {
namespace {

constexpr int IN = STDIN_FILENO;
constexpr int END = END_OF_INPUT;

int answer_ends = STDOUT_FILENO;

[[noreturn]] void lost_input() {
    throw Failure("Could not read password: end of input.");
}

}  // namespace

Answer::Answer() {
    lock_in_memory(text_, sizeof text_);
}

// Clamping the limit keeps the last of the 256 bytes zero, as the terminator that c_str() relies
// on.
Answer::Answer(std::size_t limit)
    : limit_(limit < ANSWER_CAPACITY ? limit : ANSWER_CAPACITY), cuts_when_full_(false) {
    lock_in_memory(text_, sizeof text_);
}

void Answer::wipe() {
    explicit_bzero(text_, sizeof text_);
    size_ = 0;
    too_long_ = false;
    cut_ = false;
}

void send_answer_ends_to(int fd) {
    answer_ends = fd;
}

// Compares with memcmp over the size because an answer may hold NUL bytes, where a string
// comparison would stop.
bool operator==(const Answer& a, const Answer& b) {
    return a.size() == b.size() && a.too_long() == b.too_long() &&
           std::memcmp(a.c_str(), b.c_str(), a.size()) == 0;
}

namespace {

// Key-by-key reading: no echo, line editing, flow control, CR translation or
// stripping of the 8th bit; each read gives a key at once. The signal keys
// stay (Ctrl-C, Ctrl-\, Ctrl-Z as the terminal has them): their signals end
// or stop the run as interrupt.hpp tells, with the settings put back.
void key_by_key(termios& t) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

Console::Console() : terminal_(key_by_key, TCSAFLUSH) {}

Console::~Console() {
    if (terminal_.active()) {
        tcflush(IN, TCIFLUSH);
    }
}

void Console::ask(const char* prompt, Answer& answer) {
    answer.wipe();
    if (terminal_.active()) {
        tcflush(IN, TCIFLUSH);
    }
    for (;;) {
        write_shown(STDERR_FILENO, prompt);
        if (!terminal_.active()) {
            read_line(answer);
            break;
        }
        if (read_keys(answer)) {
            break;
        }
        // Continued after a stop: the dialogue starts this answer afresh.
        answer.wipe();
    }
    std::fflush(stdout);  // what the caller printed before comes first
    write_shown(answer_ends, "\r\n");  // the dialogue goes on without its decoration
    if (terminal_.active()) {
        tcflush(IN, TCIFLUSH);
    }
}

int Console::next_byte() {
    if (pending_ != END) {
        return std::exchange(pending_, END);
    }
    return terminal_.next_byte();
}

// False when the run was continued after a stop before the answer was
// complete.
bool Console::read_keys(Answer& answer) {
    for (;;) {
        int c = next_byte();
        if (c == CONTINUED) {
            return false;
        }
        if (c == END) {
            lost_input();
        }
        if (c == '\r' || c == '\n') {
            return true;
        }
        if (!answer.full() || !answer.cuts_when_full()) {
            answer.push_back(static_cast<char>(c));
        } else {
            answer.drop();
        }
    }
}

void Console::read_line(Answer& answer) {
    // Tells input that ends without a single byte, a failure, from a last line lacking its LF,
    // which is accepted.
    bool any = false;
    for (;;) {
        int c = next_byte();
        if (c == END) {
            if (!any) {
                lost_input();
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
                // After a lone CR this byte belongs to the next answer: "ab\rcd\n" gives "ab",
                // then "cd". END stored here means that nothing is pending.
                pending_ = after;
            }
            return;
        }
        if (!answer.full() || !answer.cuts_when_full()) {
            answer.push_back(static_cast<char>(c));
        }
    }
}

}  // namespace quillet
