// Standard input, read one byte at a time for a password, with its terminal
// (when it is one) in settings of the run's own that survive a stop.
//
// Calling sequence:
//   Terminal t(change, TCSAFLUSH);   // or TCSANOW to keep the type-ahead
//   for (;;) {
//       int c = t.next_byte();       // a byte, END_OF_INPUT or CONTINUED
//       if (c == CONTINUED) { ... start the answer afresh ... }
//   }
//   // the destructor puts the terminal's settings back
//
// Terminal() saves the settings of standard input's terminal, registers them
// with the signal handlers (interrupt.hpp), so that a signal that stops or
// ends the run puts them back first, and applies `change` to a copy of them.
// A run in the background stops there (SIGTTOU) until it is brought to the
// foreground. When standard input is not a terminal nothing is changed and
// active() is false. A terminal that refuses the settings is the Failure
// "Could not set up the terminal: <error>", with nothing changed and nothing
// registered.
//
// next_byte() waits for a byte also when the caller left standard input in
// non-blocking mode. When the run was stopped and has been continued since the
// settings were last taken, and standard input is the terminal, it takes the
// settings again (discarding the keys typed meanwhile, and stopping again
// while the run is in the background) and returns CONTINUED, so that the
// caller drops the part of the answer read before the stop. A failed read is
// the Failure "Could not read password: <error>".
//
// The destructor puts the saved settings back (a run in the background stops
// there until it is in the foreground) and clears the registration.
#pragma once

#include <termios.h>

namespace quillet {

inline constexpr int END_OF_INPUT = -1;
inline constexpr int CONTINUED = -2;

// The change for reading a secret: no echo, and no signal keys, which would
// stop or end the run with the echo off; line editing stays as the terminal
// has it (Ctrl-D ends the input).
void echo_off(termios& t);

class Terminal {
public:
    using Change = void (*)(termios&);

    // `action` is TCSANOW or TCSAFLUSH, for the first change only.
    Terminal(Change change, int action);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();

    bool active() const { return active_; }
    int next_byte();

private:
    void take(int action);

    termios saved_{};
    termios mine_{};
    bool active_ = false;
    unsigned seen_ = 0;  // interrupt::continues() when the settings were last taken
};

}  // namespace quillet
