// Runs the built program the way a user does: standard input on a real
// pseudo-terminal (or on a pipe, for the scripted form), standard output and
// standard error on separate pipes, so that tests can see which stream got
// what and whether anything reached the terminal's screen.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "kit_entries.hpp"
#include "kit_files.hpp"

namespace quillet::testing {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, if any
    std::string out;     // standard output
    std::string err;     // standard error
    std::string screen;  // what reached the terminal from the program's side
};

struct Options {
    std::vector<std::string> env;     // "NAME=value" added to (or replacing in) the environment
    std::string cwd;                  // working directory, when not empty
    bool terminal = true;             // standard input on a pty; otherwise on a pipe
    std::string input;                // written to the pipe when not on a terminal
    bool close_input = true;          // close the pipe after `input`
    std::vector<int> closed;          // standard streams (1, 2) the program starts without
    std::vector<std::string> prefix;  // runs the program under this command (e.g. setpriv ...)
    std::string binary;               // runs this file instead of program(), when not empty
};

// Options that run the program in `dir`, with `dir` as its TMPDIR too.
Options inside(const std::string& dir);
// The same for `tmp`, with standard input on a terminal or a pipe.
Options with_tmp(const std::string& tmp, bool terminal = false);

// A run of the program. It owns its descriptors and the child: leaving the
// scope early (a failed assertion) kills and reaps the run and closes them.
// A run given no working directory or no TMPDIR gets a scratch directory of
// its own for them; a run given no QUILLET_STATE_DIR keeps its shared
// journals in its TMPDIR (never in /var/lib/quillet or the home directory;
// "QUILLET_STATE_DIR=" lets the program choose). Under strace, each "-P PATH"
// of a file is given again by its last component, as the program opens files
// relative to their directory's descriptor. Run as root, a Session refuses
// (throws, which fails the test) to hand the program a path outside the
// scratch directories that live (see ScratchDir): its working directory,
// TMPDIR, QUILLET_STATE_DIR, and each argument that does not start with "-"
// or holds a "/"; a faulty build could remove or replace any file that it
// is pointed at.
// Input for the pipe is written while the program's output is drained, so a
// program that writes much before it reads, or stops reading, cannot block
// the test; SIGPIPE is ignored in the test process from the first run on.
class Session {
public:
    Session(std::vector<std::string> args, Options options = {});
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Waits until standard error holds `text` after what earlier waits found.
    bool wait_for(std::string_view text, std::chrono::milliseconds limit = 20s);
    // Types `keys` at the terminal.
    void type(std::string_view keys);
    // Writes `input` to standard input's pipe, and then closes the pipe.
    void give_input(std::string_view input);
    // Waits until the program sits in a read of its standard input (or in
    // the ppoll that waits for it); false when it ends first or `limit`
    // passes.
    bool wait_reading_input(std::chrono::milliseconds limit = 20s);
    // The terminal's current settings.
    termios settings() const;
    // Closes the terminal's master side: the program's terminal hangs up.
    void hang_up();
    void send(int sig);
    pid_t pid() const { return pid_; }
    // Standard error so far.
    const std::string& err() const { return err_; }
    // Waits for the end (killing the program after `limit`) and collects the rest.
    Outcome finish(std::chrono::milliseconds limit = 20s);
    bool timed_out() const { return timed_out_; }

private:
    // Waits up to `timeout_ms` for output or room for input, and moves both.
    void pump(int timeout_ms);
    void write_input();
    // Kills the run and every process it started.
    void kill_all();

    pid_t pid_ = -1;
    Fd master_;
    Fd input_;
    Fd out_fd_;
    Fd err_fd_;
    std::string pending_;  // input not yet written
    bool close_input_ = true;
    std::string out_;
    std::string err_;
    std::string screen_;
    std::size_t seen_ = 0;
    bool screen_done_ = false;
    bool done_ = false;
    bool timed_out_ = false;
    Outcome outcome_;
    std::unique_ptr<ScratchDir> own_;  // the working directory or TMPDIR, when not given
};

// A new terminal's settings, which the program's terminal has until the
// program changes them.
termios fresh_settings();
// Checks (with EXPECT) that two terminal settings are the same.
void expect_same_settings(const termios& a, const termios& b);

// The built program's path.
const char* program();

// The three ways a run meets its password file.
enum class Mode { create_new, create_existing, update };

// A scratch directory for runs: a password file "pw" holding `old` (none when
// the run is to create it), an empty "tmp" for the run's TMPDIR, and room for
// more. Its paths have their links resolved, as strace -P and the journal's
// name want them.
class Place {
public:
    explicit Place(Mode mode = Mode::update, std::string old = "");
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& pw() const { return pw_; }
    const std::string& tmp() const { return tmp_; }
    const std::string& old() const { return old_; }
    std::string operator/(std::string_view name) const { return dir_ + "/" + std::string(name); }
    // The command line of a run of the mode on pw() for `user`.
    std::vector<std::string> args(const std::string& user = "alice") const;
    // Runs in dir() with TMPDIR tmp(), standard input on a terminal or a pipe.
    Options options(bool terminal = true) const;
    // Takes what pw() holds now, and the entries of dir() now, as the state
    // that expect_unchanged() compares with (made so at the start).
    void remember();
    // Checks (with EXPECT) that pw() holds what it held (or is still not
    // there), tmp() is empty and dir() holds no other entry than it did.
    void expect_unchanged() const;

private:
    Mode mode_;
    ScratchDir scratch_;
    std::string dir_;
    std::string pw_;
    std::string tmp_;
    std::string old_;
    std::vector<std::string> entries_;
};

// Runs the program with `args` and standard input from `input` (a pipe).
Outcome run_script(std::vector<std::string> args, std::string input, Options options = {});

// Runs the program at a terminal, typing each answer after its prompt.
Outcome run_dialogue(std::vector<std::string> args, const std::vector<std::string>& answers,
                     Options options = {});

// The program's prompts, as they reach standard error.
inline constexpr char FIRST_PROMPT[] = "New password:";
inline constexpr char SECOND_PROMPT[] = "Re-type new password:";
inline constexpr char PROMPTS[] = "New password:Re-type new password:";
// Waits in `s` for the first prompt and, when `prompt` is 2, types an answer
// ("secret") and waits for the second; false when a prompt does not come.
bool reach_prompt(Session& s, int prompt);
// Waits until the terminal's echo is off (as --stdin at a terminal turns
// it); false when it does not come within 20 s.
bool wait_for_echo_off(const Session& s);
// Waits until the run has at least `n` threads (a batch run hashes on
// several); false when it ends first or `limit` passes.
bool wait_for_threads(const Session& s, std::size_t n, std::chrono::milliseconds limit = 20s);
// The line of a run that waits for another run's lock on `file`.
std::string waiting_line(const std::string& file);

// Options like with_tmp's for a run under strace with `strace_options` (such
// as "-e", "inject=fsync:signal=SIGTERM:when=2"); strace's own output goes
// nowhere. LeakSanitizer cannot work under a tracer, so a sanitized build's
// leak check is off for the run; its other checks still work.
Options under_strace(const std::string& tmp, const std::vector<std::string>& strace_options,
                     bool terminal = false);
// Why strace cannot inject faults here, or "" when it can.
std::string strace_unusable();
// Why strace cannot see the paths of the program's descriptors here (as its
// "-P" filters and "-y" need), or "" when it can: the program makes itself
// not dumpable, and only a tracer with root may then read them.
std::string strace_paths_hidden();

// Why a private mount namespace cannot be made here ("" when it can): in a
// chroot whose root is no mount point, `unshare -m --propagation private`
// cannot change the root's propagation. A need of the place, not a tool:
// the tests that make one skip with this reason.
std::string private_namespace_unusable();

// Skips the test when strace cannot inject faults here; fails it instead
// when every check must run (QUILLET_REQUIRE_CHECKS, on with CI=true).
#define SKIP_WITHOUT_STRACE()                                                    \
    if (std::string why = ::quillet::testing::strace_unusable(); !why.empty()) { \
        if (::quillet::testing::checks_required()) {                             \
            FAIL() << "cannot run, " << why << " (every check must run here)";   \
        }                                                                        \
        GTEST_SKIP() << why;                                                     \
    }
// The same, and then skips the test when strace cannot see the program's
// paths: run without root, the test needs root, not a tool, and skips even
// where every check must run.
#define SKIP_WITHOUT_STRACE_PATHS()                                                  \
    SKIP_WITHOUT_STRACE();                                                           \
    if (std::string why = ::quillet::testing::strace_paths_hidden(); !why.empty()) { \
        if (::geteuid() == 0 && ::quillet::testing::checks_required()) {             \
            FAIL() << "cannot run, " << why << " (every check must run here)";       \
        }                                                                            \
        GTEST_SKIP() << why;                                                         \
    }
// Whether a test whose tool is missing must fail rather than skip: the build
// was configured with QUILLET_REQUIRE_CHECKS, or the environment has CI=true.
bool checks_required();

// "CreateNew", "CreateExisting", "Update": for test names.
std::string mode_name(Mode mode);
// Prints the mode by its name in the parameters of failed tests.
void PrintTo(Mode mode, std::ostream* os);
// The command line of a run of `mode` on `file` for `user`.
std::vector<std::string> args_for(Mode mode, const std::string& file, const std::string& user);

}  // namespace quillet::testing
