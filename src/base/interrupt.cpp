#include "base/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

#include "base/screen_line.hpp"

namespace quillet::interrupt {
namespace {

static_assert(std::atomic<const Doomed*>::is_always_lock_free);
static_assert(std::atomic<const termios*>::is_always_lock_free);
static_assert(std::atomic<unsigned>::is_always_lock_free);

std::atomic<const Doomed*> doomed_file{nullptr};
std::atomic<const termios*> saved_terminal{nullptr};
std::atomic<int> terminal_fd{-1};
std::atomic<unsigned> continued_count{0};

constexpr int INTERRUPTING[] = {SIGINT, SIGTERM, SIGHUP};

// Signals that end the process by default and are sent from outside it.
constexpr int ENDING_FROM_OUTSIDE[] = {
    SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Signals that end the process by default and come from a fault of its own,
// which must take effect at once and so are never held.
constexpr int ENDING_FROM_FAULTS[] = {SIGABRT, SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

constexpr int STOPPING[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void add(sigset_t& set, std::initializer_list<int> signals) {
    for (int sig : signals) {
        sigaddset(&set, sig);
    }
}

template <std::size_t N>
void add(sigset_t& set, const int (&signals)[N]) {
    for (int sig : signals) {
        sigaddset(&set, sig);
    }
}

// The signals that Hold and hold_until_exit keep off.
sigset_t held_signals() {
    sigset_t set;
    sigemptyset(&set);
    add(set, INTERRUPTING);
    add(set, ENDING_FROM_OUTSIDE);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        sigaddset(&set, sig);
    }
    return set;
}

// The signals whose handlers wake the dialogue.
sigset_t job_control_signals() {
    sigset_t set;
    sigemptyset(&set);
    add(set, STOPPING);
    add(set, {SIGCONT});
    return set;
}

// Every signal handled here: while one handler runs, the others wait.
sigset_t all_handled() {
    sigset_t set = held_signals();
    add(set, ENDING_FROM_FAULTS);
    add(set, STOPPING);
    add(set, {SIGCONT});
    return set;
}

// Whether the run may change the terminal on `fd`: it is in the terminal's
// foreground, or the terminal is not the run's controlling terminal (as
// under setsid), which has no foreground and never stops the run.
bool terminal_is_ours(int fd) {
    int saved_errno = errno;
    pid_t group = tcgetpgrp(fd);
    bool ours = group != -1 ? group == getpgrp() : errno == ENOTTY;
    errno = saved_errno;
    return ours;
}

// Puts the terminal's saved settings back, with keys typed ahead of the
// dialogue discarded, so that they reach neither the screen nor a shell.
void put_terminal_back() {
    const termios* saved = saved_terminal.load();
    int fd = terminal_fd.load();
    if (saved != nullptr && terminal_is_ours(fd)) {
        tcsetattr(fd, TCSAFLUSH, saved);
    }
}

void undo() {
    put_terminal_back();
    discard_type_ahead(STDIN_FILENO);
    if (const Doomed* doomed = doomed_file.load()) {
        remove_doomed(*doomed);
    }
}

void set_action(int sig, void (*handler)(int), int flags, struct sigaction* old = nullptr) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = all_handled();
    action.sa_flags = flags;
    sigaction(sig, &action, old);
}

extern "C" void ended(int sig) {
    undo();
    raise_by_default(sig);
    _exit(128 + sig);  // not reached: the default action has ended the process
}

extern "C" void stopped(int sig) {
    int saved_errno = errno;
    put_terminal_back();
    struct sigaction mine {};
    sigaction(sig, nullptr, &mine);
    // Stops here, unless the system discards the stop (the process group is
    // orphaned): then the run simply goes on.
    raise_by_default(sig);
    sigaction(sig, &mine, nullptr);
    continued_count.fetch_add(1);
    errno = saved_errno;
}

extern "C" void continued(int /*sig*/) {
    continued_count.fetch_add(1);
}

// Sets `handler` for `sig` and tells what was there before, in one call;
// the caller's own (a handler, or SIG_IGN) is put back. Called with every
// signal blocked, so that none meets the handler in between.
void handle_unless_set(int sig, void (*handler)(int), int flags) {
    struct sigaction before {};
    set_action(sig, handler, flags, &before);
    if (before.sa_handler != SIG_DFL || (before.sa_flags & SA_SIGINFO) != 0) {
        sigaction(sig, &before, nullptr);
    }
}

}  // namespace

extern "C" void interrupted(int /*sig*/) {
    undo();
    screen_line::clear();
    static const char message[] = "Interrupted.\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
}

void install() {
    // One call a signal, all of them blocked meanwhile: a signal that comes
    // now waits, and one whose action is put back to SIG_IGN is dropped.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    for (int sig : INTERRUPTING) {
        set_action(sig, interrupted, 0);
    }
    for (int sig : ENDING_FROM_OUTSIDE) {
        handle_unless_set(sig, ended, 0);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        handle_unless_set(sig, ended, 0);
    }
    for (int sig : ENDING_FROM_FAULTS) {
        handle_unless_set(sig, ended, 0);
    }
    // A stop by the user resumes the call it cut short; the stops that the
    // terminal itself sends (a background run reading or changing it) make
    // that call fail with EINTR, so that the dialogue looks at the terminal
    // again once the run is in the foreground.
    handle_unless_set(SIGTSTP, stopped, SA_RESTART);
    handle_unless_set(SIGTTIN, stopped, 0);
    handle_unless_set(SIGTTOU, stopped, 0);
    set_action(SIGCONT, continued, SA_RESTART);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void discard_type_ahead(int fd) {
    if (terminal_is_ours(fd)) {
        int saved_errno = errno;
        tcflush(fd, TCIFLUSH);  // fails harmlessly when `fd` is no terminal
        errno = saved_errno;
    }
}

void raise_by_default(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

bool remove_doomed(const Doomed& doomed) {
    struct stat st {};
    if (fstatat(doomed.dir, doomed.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (st.st_dev != doomed.dev || st.st_ino != doomed.ino) {
        errno = ESTALE;  // another file has the name now: not this run's
        return false;
    }
    return unlinkat(doomed.dir, doomed.name, 0) == 0;
}

void remove_on_interrupt(const Doomed* doomed) {
    doomed_file.store(doomed);
}

void restore_on_interrupt(int fd, const termios* saved) {
    if (saved == nullptr) {
        saved_terminal.store(nullptr);
        return;
    }
    terminal_fd.store(fd);
    saved_terminal.store(saved);
}

unsigned continues() {
    return continued_count.load();
}

Wait wait_for_input(int fd, unsigned seen) {
    sigset_t wake = job_control_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &wake, &before);
    Wait result = Wait::input;
    for (;;) {
        if (continued_count.load() != seen) {
            result = Wait::continued;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // The job control signals are let in only during the wait itself.
        int n = ppoll(&p, 1, nullptr, &before);
        if (n > 0 || (n < 0 && errno != EINTR)) {
            break;  // what is there (or what failed) the read will tell
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

Hold::Hold() : before_{} {
    sigset_t set = held_signals();
    sigprocmask(SIG_BLOCK, &set, &before_);
}

Hold::~Hold() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void hold_until_exit() {
    sigset_t set = held_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace quillet::interrupt
