#include "password/stdin_password.hpp"

#include "base/failure.hpp"
#include "password/console.hpp"
#include "password/terminal.hpp"

namespace quillet {
namespace {

// Reads the line into `answer`; false when the run was continued after a
// stop before the line was complete.
bool read_line(Terminal& in, Answer& answer) {
    bool cr = false;  // the byte before was a CR, not yet kept
    int c = in.next_byte();
    if (c == END_OF_INPUT) {
        throw Failure("Could not read password: end of input.");
    }
    for (; c != END_OF_INPUT && c != '\n'; c = in.next_byte()) {
        if (c == CONTINUED) {
            return false;
        }
        if (cr) {
            answer.push_back('\r');
        }
        cr = c == '\r';
        if (!cr) {
            answer.push_back(static_cast<char>(c));
        }
    }
    if (cr && c == END_OF_INPUT) {
        answer.push_back('\r');
    }
    return true;
}

}  // namespace

void read_password_line(Answer& answer) {
    // Type-ahead stays: the line may have been typed before the run asked.
    Terminal in(echo_off, TCSANOW);
    do {
        answer.wipe();
    } while (!read_line(in, answer));
}

}  // namespace quillet
