// What an interrupting signal (SIGINT, SIGTERM, SIGHUP) must undo before the
// process ends: the terminal's saved settings and a file that the run made and
// must not leave behind. The objects that own these register them here; the
// handler `interrupted` reads them with async-signal-safe calls only.
#pragma once

#include <signal.h>
#include <termios.h>

namespace quillet::interrupt {

// Installs `interrupted` for SIGINT, SIGTERM and SIGHUP.
void install();

// The file to remove on an interrupt (the temporary file, or a password file
// that this run created), or nullptr. The string must outlive the registration.
void remove_on_interrupt(const char* path);

// The terminal on `fd` is to be reset to `*saved` on an interrupt; nullptr
// clears the registration. `*saved` must outlive the registration.
void restore_on_interrupt(int fd, const termios* saved);

// "Interrupted.", undo what is registered, status 1.
extern "C" void interrupted(int sig);

// Holds the three signals off while it lives, so that a step that must not be
// cut short (creating and registering a file) runs whole.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    sigset_t before_;
};

// Holds the three signals off until the process ends: once the password file
// starts to change, the run finishes or fails on its own terms.
void hold_until_exit();

}  // namespace quillet::interrupt
