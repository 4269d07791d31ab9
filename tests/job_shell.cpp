// A small job-control shell for the tests. The test kit makes it the session
// leader of a pseudo-terminal (standard input); it starts the program as a
// job in a process group of its own, in the terminal's foreground (or in the
// background), so that the job's stops work as under an interactive shell:
// a process group whose parent is outside its session is orphaned, and the
// system discards job-control stops sent to it.
//
// Usage: quillet_job_shell FD [--background] PROGRAM [ARGS...]
// FD is an inherited stream socket. The shell writes one line per event:
// "pid N" once, then "stopped SIG", "continued", "exited N" or "killed SIG"
// (SIG as in "TSTP"). It reads one-byte commands: 'b' gives the terminal to
// the shell itself (the job is then in the background), 'f' gives it back to
// the job, each answered with "ok"; 'q' is answered with "queued N", the
// number of bytes in the terminal's input queue. It ends as the job ends:
// with its exit status, or by the same signal.
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int TTY = STDIN_FILENO;

int report_fd = -1;

void report(const char* event, const char* text = "") {
    dprintf(report_fd, "%s%s\n", event, text);
}

void report(const char* event, long value) {
    dprintf(report_fd, "%s%ld\n", event, value);
}

[[noreturn]] void start(char** argv, bool background) {
    setpgid(0, 0);
    if (!background) {
        tcsetpgrp(TTY, getpid());  // allowed: SIGTTOU is ignored here
    }
    // As an interactive shell does for its jobs, whatever this shell inherited.
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
        signal(sig, SIG_DFL);
    }
    close(report_fd);
    execv(argv[0], argv);
    _exit(127);
}

void command(char c, pid_t job) {
    switch (c) {
        case 'b':
            tcsetpgrp(TTY, getpgrp());
            report("ok");
            break;
        case 'f':
            tcsetpgrp(TTY, job);
            report("ok");
            break;
        case 'q': {
            int n = -1;
            ioctl(TTY, FIONREAD, &n);
            report("queued ", static_cast<long>(n));
            break;
        }
        default:
            break;
    }
}

// Ends this process the way the job ended.
[[noreturn]] void end_like(int status) {
    if (WIFEXITED(status)) {
        report("exited ", static_cast<long>(WEXITSTATUS(status)));
        _exit(WEXITSTATUS(status));
    }
    int sig = WTERMSIG(status);
    report("killed ", sigabbrev_np(sig));
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // the job's end, not a core of this shell
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: quillet_job_shell FD [--background] PROGRAM [ARGS...]\n", stderr);
        return 125;
    }
    report_fd = std::atoi(argv[1]);
    int first = 2;
    bool background = std::strcmp(argv[first], "--background") == 0;
    if (background) {
        ++first;
    }
    signal(SIGTTOU, SIG_IGN);  // the shell sets the foreground from the background
    pid_t job = fork();
    if (job < 0) {
        return 126;
    }
    if (job == 0) {
        start(argv + first, background);
    }
    setpgid(job, job);
    if (!background) {
        tcsetpgrp(TTY, job);
    }
    report("pid ", static_cast<long>(job));
    bool listening = true;  // until the test closes its end
    for (;;) {
        pollfd p{listening ? report_fd : -1, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char c = 0;
            if (read(report_fd, &c, 1) == 1) {
                command(c, job);
            } else {
                listening = false;
            }
        }
        int status = 0;
        if (waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED) != job) {
            continue;
        }
        if (WIFSTOPPED(status)) {
            report("stopped ", sigabbrev_np(WSTOPSIG(status)));
        } else if (WIFCONTINUED(status)) {
            report("continued");
        } else {
            end_like(status);
        }
    }
}
