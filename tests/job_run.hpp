// Runs the program as a job of a small job-control shell (job_shell.cpp), so
// that tests can stop it, continue it, and move it between the terminal's
// foreground and background as a user at an interactive shell does.
//
//     Job job;
//     Session s(args, job.options(inside(dir)));
//     pid_t pid = job.attach();           // the program's own process id
//     ... ::kill(pid, SIGTSTP); job.wait_for("stopped TSTP"); ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "pty_run.hpp"

namespace quillet::testing {

class Job {
public:
    // `background`: the program starts in the terminal's background.
    explicit Job(bool background = false);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job();

    // `base` with the program run under the shell.
    Options options(Options base = {}) const;
    // Call once the Session is made: the program's process id (-1 on failure).
    pid_t attach();
    // Waits for the shell's next event line that begins with `event`
    // ("stopped TSTP", "continued", ...), skipping others.
    bool wait_for(std::string_view event, std::chrono::milliseconds limit = 20s);
    // Gives the terminal to the shell (the program is then in the background),
    // or back to the program.
    bool background();
    bool foreground();
    // Bytes waiting in the terminal's input queue (-1 on failure).
    long queued();
    // Waits until the input queue has settled at `n` bytes or more (at most
    // `n` when `at_most`): the program has taken what it reads, or the keys
    // typed have arrived.
    bool settle(long n, bool at_most);

private:
    bool command(char c, std::string_view answer_prefix, std::string* answer);
    bool next_line(std::string& line, std::chrono::steady_clock::time_point deadline);

    bool background_;
    int mine_ = -1;
    int theirs_ = -1;
    std::string buffer_;
};

}  // namespace quillet::testing
