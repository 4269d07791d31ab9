/*
 * Keeps the width of the line now on standard error in one atomic, which clear() reads to
 * overwrite that many columns with spaces. It uses nothing but write(2) and the atomic, so it can
 * run inside a signal handler.
 */
#include "base/screen_line.hpp"

#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace quillet::screen_line {
namespace {

// A handler that interrupted a lock-based store would wait for its own thread forever.
static_assert(std::atomic<unsigned>::is_always_lock_free);

std::atomic<unsigned> shown{0};

// Writes `n` bytes of `text` to standard error, as far as it goes.
void say(const char* text, std::size_t n) {
    while (n > 0) {
        const ssize_t done = write(STDERR_FILENO, text, n);
        if (done <= 0) {
            return;
        }
        text += done;
        n -= static_cast<std::size_t>(done);
    }
}

}  // namespace

void show(unsigned columns) {
    shown.store(columns);
}

void clear() {
    static const char blanks[] = "                                ";  // 32
    std::size_t left = shown.load();
    if (left == 0) {
        return;
    }
    say("\r", 1);
    // For 70 columns this writes 32, 32 and then 6 blanks.
    while (left > 0) {
        const std::size_t n = left < sizeof blanks - 1 ? left : sizeof blanks - 1;
        say(blanks, n);
        left -= n;
    }
    say("\r", 1);
}

}  // namespace quillet::screen_line
