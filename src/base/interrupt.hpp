// What the signals do to a run, and what they must undo first: the terminal's
// saved settings and a file that the run made and must not leave behind. The
// objects that own these register them here; the handlers read them with
// async-signal-safe calls only.
//
// After install():
// - SIGINT, SIGTERM, SIGHUP: the terminal is put back, the registered file
//   removed, the line registered in screen_line.hpp cleared, "Interrupted."
//   goes to standard error, and the process ends with status 1.
// - Every other catchable signal whose default action ends the process
//   (SIGQUIT, SIGUSR1, SIGALRM, SIGABRT, SIGSEGV, the real-time signals, ...):
//   the same undoing, then the signal is raised again with its default
//   action, so the process ends by that signal (a core dump, if any, as the
//   system decides).
// - SIGTSTP, SIGTTIN, SIGTTOU: the terminal is put back, then the process
//   stops as the default action would have it. When it is continued, the
//   dialogue notices (see continues() and wait_for_input()).
// - SIGCONT: counted, so that the dialogue can take the terminal again.
// - SIGPIPE and SIGXFSZ are ignored: a vanished reader of standard output and
//   a write past the file size limit make the write fail instead (EPIPE,
//   EFBIG), which takes the ordinary failure path.
// A signal that the caller had set to be ignored stays ignored, except for
// the first three, which are always handled.
//
// - When a signal ends the run, the keys typed at standard input's terminal
//   and not yet read are discarded, so that none reaches the next program.
// The terminal is touched by a handler only while this process is in its
// foreground, or when it is not the process's controlling terminal (a run
// under setsid with standard input on a terminal): a run that was moved to
// the background leaves the terminal to whoever has it now.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

namespace quillet::interrupt {

// A file to remove: the name `name` in the directory open on `dir`, removed
// (unlinkat) only while that name still has the device and inode of the file
// that was made there, so that a name swapped since is left alone.
struct Doomed {
    int dir = -1;
    const char* name = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Removes `doomed`'s file as Doomed says. Async-signal-safe; false with errno
// set when the name is another file's now or will not go.
bool remove_doomed(const Doomed& doomed);

// Installs the handlers described above.
void install();

// The file to remove on an interrupt (the temporary file, or a password file
// that this run created), or nullptr. `*doomed` must outlive the registration.
void remove_on_interrupt(const Doomed* doomed);

// The terminal on `fd` is to be reset to `*saved` when a signal ends or stops
// the process; nullptr clears the registration. `*saved` must outlive the
// registration.
void restore_on_interrupt(int fd, const termios* saved);

// Discards the keys typed at the terminal on `fd` and not yet read, under the
// same rule as the handlers (nothing when the run is in the background, or
// when `fd` is no terminal). Async-signal-safe; errno is kept.
void discard_type_ahead(int fd);

// Raises `sig` with its default action (unblocked first), which ends or
// stops the process. Async-signal-safe.
void raise_by_default(int sig);

// "Interrupted.", undo what is registered, status 1.
extern "C" void interrupted(int sig);

// How many times the process has been continued after a stop so far.
unsigned continues();

enum class Wait { input, continued };

// Waits until `fd` has input (or an end, or an error, which a read then
// reports), or until the process has been continued since continues() gave
// `seen`. The check and the wait are one step, so a stop and continue that
// come just before the wait are not missed.
Wait wait_for_input(int fd, unsigned seen);

// Holds the interrupting signals off while it lives (the three above and
// those that only come from outside the process), so that a step that must
// not be cut short (creating and registering a file) runs whole.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    sigset_t before_;
};

// Holds the same signals off until the process ends: once the password file
// starts to change, the run finishes or fails on its own terms.
void hold_until_exit();

}  // namespace quillet::interrupt
