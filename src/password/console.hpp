// The password dialogue's console: unechoed answers of at most 8 characters,
// or, for an Answer made with a longer limit, of up to that many bytes.
//
// On a terminal (standard input is a tty) the keys are read one by one with
// echo, line editing, flow control, CR translation and the stripping of the
// 8th bit turned off, so every other key's byte is stored as typed; only CR
// or LF ends an answer. The terminal's signal keys stay on: Ctrl-C (SIGINT)
// and Ctrl-\ (SIGQUIT) end the run and Ctrl-Z (SIGTSTP) stops it, as those
// signals do (interrupt.hpp), the settings put back first. Keys past the 8th character are read,
// unechoed, up to that end and dropped, so that none of them is left to become the next answer or
// to reach the program that reads the terminal after the run. Type-ahead is discarded before and
// after each answer. The terminal's settings come back whatever way the run ends, and before it
// stops (see interrupt.hpp). When the run is continued after a stop, the terminal is taken into
// key-by-key mode again (a run continued in the background stops again until it is brought back),
// the keys typed meanwhile and the part of the answer typed before the stop are dropped, and the
// current prompt is shown again. An answer with a longer limit ends only at CR or LF; keys past its
// limit are read up to that end but not stored, and the answer is then too_long().
//
// A standard input in non-blocking mode is waited on as a blocking one (see
// terminal.hpp). Each Answer locks its bytes in memory where it can (see
// secrets.hpp).
//
// From a pipe or file each answer is one line (LF, CR or CR LF); its first 8
// characters count and the rest of the line is dropped (with a longer limit:
// a line past the limit makes the answer too_long()).
//
// Either way the prompt goes to standard error as given, "\r\n" to standard
// output (see send_answer_ends_to) after each answer, and an end of input
// before an answer is complete is a Failure.
#pragma once

#include <cstddef>

#include "password/methods.hpp"
#include "password/terminal.hpp"

namespace quillet {

// The largest limit an Answer can have.
inline constexpr std::size_t ANSWER_CAPACITY = 255;

// One answer, wiped when it goes out of scope.
class Answer {
public:
    Answer();
    // An answer of up to `limit` bytes (at most ANSWER_CAPACITY) that is
    // too_long() when more is given.
    explicit Answer(std::size_t limit);
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() { wipe(); }

    const char* c_str() const { return text_; }
    std::size_t size() const { return size_; }
    bool full() const { return size_ == limit_; }
    // Whether what comes past the limit is simply dropped (the 8-character
    // rule) rather than making the answer too_long().
    bool cuts_when_full() const { return cuts_when_full_; }
    // Whether more was given than the limit holds.
    bool too_long() const { return too_long_; }
    // Whether keys past the 8th character were typed at the terminal and
    // dropped (an answer that cuts when full).
    bool cut() const { return cut_; }
    void drop() { cut_ = true; }
    // Adds `c`; once the answer is full() it drops `c` and is too_long(), so
    // the buffer cannot be written past its end even by a caller that does
    // not ask full().
    void push_back(char c) {
        if (full()) {
            too_long_ = true;
        } else {
            text_[size_++] = c;
        }
    }
    void wipe();

private:
    char text_[ANSWER_CAPACITY + 1] = {};
    std::size_t size_ = 0;
    std::size_t limit_ = ANSWER_LIMIT;
    bool cuts_when_full_ = true;
    bool too_long_ = false;
    bool cut_ = false;
};

bool operator==(const Answer& a, const Answer& b);

// Where the "\r\n" after each answer goes from now on: standard output (the
// default) or, for a run whose standard output must hold its result alone,
// standard error.
void send_answer_ends_to(int fd);

class Console {
public:
    // Takes the terminal (when standard input is one) into key-by-key reading.
    // Throws a Failure when the terminal refuses the settings.
    Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console();

    // Shows `prompt` and reads one answer into `answer`.
    void ask(const char* prompt, Answer& answer);

private:
    bool read_keys(Answer& answer);
    void read_line(Answer& answer);
    int next_byte();

    Terminal terminal_;
    int pending_ = -1;  // a byte read ahead after a CR in a script
};

}  // namespace quillet
