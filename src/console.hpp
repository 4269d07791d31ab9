// The password dialogue's console: unechoed answers of at most 8 characters.
//
// On a terminal (standard input is a tty) the keys are read one by one with
// echo, line editing, signal keys, flow control and CR translation turned off,
// so every control character is stored as typed; CR or LF ends an answer, and
// so does its 8th character. Type-ahead is discarded before and after each
// answer. The terminal's settings come back whatever way the run ends.
//
// From a pipe or file each answer is one line (LF, CR or CR LF); its first 8
// characters count and the rest of the line is dropped.
//
// Either way the prompt goes to standard error as given, "\r\n" to standard
// output after each answer, and an end of input before an answer is complete
// is a Failure.
#pragma once

#include <termios.h>

#include <cstddef>

namespace quillet {

inline constexpr std::size_t ANSWER_LIMIT = 8;

// One answer, wiped when it goes out of scope.
class Answer {
public:
    Answer() = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() { wipe(); }

    const char* c_str() const { return text_; }
    std::size_t size() const { return size_; }
    bool full() const { return size_ == ANSWER_LIMIT; }
    // Adds `c`; once the answer is full() it drops `c`, so the buffer cannot
    // be written past its end even by a caller that does not ask full().
    void push_back(char c) {
        if (size_ < ANSWER_LIMIT) {
            text_[size_++] = c;
        }
    }
    void wipe();

private:
    char text_[ANSWER_LIMIT + 1] = {};
    std::size_t size_ = 0;
};

bool operator==(const Answer& a, const Answer& b);

class Console {
public:
    // Takes the terminal (when standard input is one) into key-by-key reading.
    Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console();

    // Shows `prompt` and reads one answer into `answer`.
    void ask(const char* prompt, Answer& answer);

private:
    void read_keys(Answer& answer);
    void read_line(Answer& answer);
    int next_byte();

    bool terminal_ = false;
    termios saved_{};
    int pending_ = -1;  // a byte read ahead after a CR in a script
};

}  // namespace quillet
