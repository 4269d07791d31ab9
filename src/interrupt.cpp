#include "interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace quillet::interrupt {
namespace {

static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<const termios*>::is_always_lock_free);

std::atomic<const char*> doomed_file{nullptr};
std::atomic<const termios*> saved_terminal{nullptr};
std::atomic<int> terminal_fd{-1};

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

extern "C" void interrupted(int /*sig*/) {
    if (const termios* saved = saved_terminal.load()) {
        tcsetattr(terminal_fd.load(), TCSANOW, saved);
    }
    if (const char* path = doomed_file.load()) {
        unlink(path);
    }
    static const char message[] = "Interrupted.\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
}

void install() {
    struct sigaction action {};
    action.sa_handler = interrupted;
    // While one signal is handled the others wait: the handler ends the process.
    action.sa_mask = handled_signals();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
    // A reader of standard output that goes away must not end the run
    // half way (with the temporary file left behind): the writes fail instead.
    signal(SIGPIPE, SIG_IGN);
}

void remove_on_interrupt(const char* path) {
    doomed_file.store(path);
}

void restore_on_interrupt(int fd, const termios* saved) {
    if (saved == nullptr) {
        saved_terminal.store(nullptr);
        return;
    }
    terminal_fd.store(fd);
    saved_terminal.store(saved);
}

Hold::Hold() : before_{} {
    sigset_t set = handled_signals();
    sigprocmask(SIG_BLOCK, &set, &before_);
}

Hold::~Hold() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void hold_until_exit() {
    sigset_t set = handled_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace quillet::interrupt
