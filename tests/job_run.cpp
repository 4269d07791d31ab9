/*
 * Runs a program under a small job-control shell and talks to that shell over a socket pair:
 * one-byte commands go out, text lines come back. Reading goes through next_line, which cuts the
 * stream into lines and leaves the rest in buffer_ for the next caller. Call options first, start
 * the program with the result, then call attach before waiting for events or sending commands.
 */
#include "job_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quillet::testing {

Job::Job(bool background) : background_(background) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    mine_ = pair[0];
    theirs_ = pair[1];
    ::fcntl(theirs_, F_SETFD, 0);  // inherited by the shell
}

Job::~Job() {
    for (int fd : {mine_, theirs_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

Options Job::options(Options base) const {
    std::vector<std::string> prefix = {QUILLET_JOB_SHELL, std::to_string(theirs_)};
    if (background_) {
        prefix.emplace_back("--background");
    }
    // The base prefix follows the shell's own arguments, so a wrapper in it, such as a tracer,
    // becomes the job whose pid is reported.
    prefix.insert(prefix.end(), base.prefix.begin(), base.prefix.end());
    base.prefix = std::move(prefix);
    return base;
}

pid_t Job::attach() {
    // While this copy is open, a read from mine_ cannot see end of file when the shell ends. The
    // -1 keeps the destructor from closing the number again.
    if (theirs_ >= 0) {
        ::close(theirs_);
        theirs_ = -1;
    }
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (next_line(line, deadline)) {
        if (line.starts_with("pid ")) {
            return static_cast<pid_t>(std::atol(line.c_str() + 4));
        }
    }
    return -1;
}

bool Job::next_line(std::string& line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Buffered lines are looked for before the clock, so they are returned even after the
        // deadline.
        std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{mine_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[256];
        ssize_t n = ::read(mine_, chunk, sizeof chunk);
        if (n <= 0) {
            return false;  // the shell has gone
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool Job::wait_for(std::string_view event, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (next_line(line, deadline)) {
        if (line.starts_with(event)) {
            return true;
        }
    }
    return false;
}

bool Job::command(char c, std::string_view answer_prefix, std::string* answer) {
    if (::write(mine_, &c, 1) != 1) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string line;
    // Events that come meanwhile are kept for wait_for.
    std::string skipped;
    bool found = false;
    while (next_line(line, deadline)) {
        if (line.starts_with(answer_prefix)) {
            if (answer != nullptr) {
                *answer = line.substr(answer_prefix.size());
            }
            found = true;
            break;
        }
        skipped += line + "\n";
    }
    // Put back ahead of unread bytes to keep the order, also on a timeout: "stopped TSTP", "ok",
    // "continued" leaves "stopped TSTP", "continued".
    buffer_.insert(0, skipped);
    return found;
}

bool Job::background() {
    return command('b', "ok", nullptr);
}

bool Job::foreground() {
    return command('f', "ok", nullptr);
}

long Job::queued() {
    std::string n;
    return command('q', "queued ", &n) ? std::atol(n.c_str()) : -1;
}

bool Job::settle(long n, bool at_most) {
    // Typed keys reach the queue a moment after they are written, so the
    // count must hold for a while before it is trusted.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    int steady = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        long q = queued();
        // Without q >= 0, a failed query (-1) would pass the at_most test.
        bool ok = q >= 0 && (at_most ? q <= n : q >= n);
        steady = ok ? steady + 1 : 0;
        // Ten good counts in a row, with 10ms sleeps between, span at least 90ms; one bad count
        // starts over.
        if (steady == 10) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace quillet::testing
