// The progress line of a batch: its text, its rewrites on a terminal (a real
// pseudo-terminal as standard error), and its absence on a pipe or with
// --quiet.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "cli/progress.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

using namespace std::chrono_literals;

TEST(ProgressLine, SaysHowFarAndGuessesTheTimeLeft) {
    EXPECT_EQ(Progress::line(1, 8, 500ms), "Hashing 1 of 8 (12%), 4 s left");
    EXPECT_EQ(Progress::line(5, 10, 5s), "Hashing 5 of 10 (50%), 5 s left");
    EXPECT_EQ(Progress::line(1, 3, 1500ms), "Hashing 1 of 3 (33%), 3 s left");
    EXPECT_EQ(Progress::line(3, 4, 2999ms), "Hashing 3 of 4 (75%), 1 s left");
    EXPECT_EQ(Progress::line(10, 10, 7s), "Hashing 10 of 10 (100%), 0 s left");
}

// A pseudo-terminal for the program's standard error alone; the test reads
// what reaches it.
class ErrorTerminal {
public:
    ErrorTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave_ = ::ptsname(master_.get());
        ::fcntl(master_.get(), F_SETFL, O_NONBLOCK);
    }
    // Options that run the program (on one processor, so that hashing
    // takes its time) with standard error on the terminal.
    Options options(const std::string& dir) const {
        Options o = inside(dir);
        o.terminal = false;
        o.prefix = {"/bin/sh", "-c", "exec taskset -c 0 \"$@\" 2>" + slave_, "sh"};
        return o;
    }
    std::string drain() {
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(master_.get(), buffer, sizeof buffer)) > 0;) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    Fd master_;
    std::string slave_;
};

std::string list_of(int users) {
    std::string list;
    for (int i = 0; i < users; ++i) {
        list += "user" + std::to_string(i) + ":pw" + std::to_string(i) + "\n";
    }
    return list;
}

const std::vector<std::string> SLOW = {"--batch", "--method=bcrypt", "--cost=10"};

// A slow batch that creates "pw" in `dir` from a list of 8 users made there.
std::vector<std::string> slow_create(const ScratchDir& dir) {
    write_file(dir / "list", list_of(8));
    std::vector<std::string> args = SLOW;
    args.insert(args.end(), {"-c", dir / "pw", dir / "list"});
    return args;
}

TEST(ProgressRuns, RewriteOneLineOnATerminalAndClearIt) {
    ScratchDir dir;
    ErrorTerminal tty;
    const std::vector<std::string> args = slow_create(dir);
    const auto start = std::chrono::steady_clock::now();
    Outcome r = run_script(args, "", tty.options(dir.path()));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Adding password for user0.\n")) << r.out;
    const std::string screen = tty.drain();
    ASSERT_TRUE(screen.starts_with("\rHashing ")) << screen;
    // Rewrites: CR, the line, padded with spaces to the last one's length;
    // then the clearing: CR, spaces over the whole line, CR.
    ASSERT_TRUE(screen.ends_with("\r")) << screen;
    std::vector<std::string> parts;
    for (std::size_t at = 1; at < screen.size();) {
        const std::size_t next = screen.find('\r', at);
        parts.push_back(screen.substr(at, next - at));
        at = next + 1;
    }
    ASSERT_GE(parts.size(), 2U) << screen;
    const std::string clear = parts.back();
    parts.pop_back();
    EXPECT_EQ(clear.find_first_not_of(' '), std::string::npos) << screen;
    int last = 0;
    std::size_t longest = 0;
    for (const std::string& part : parts) {
        int done = -1, total = -1, percent = -1, left = -1, used = 0;
        ASSERT_EQ(std::sscanf(part.c_str(), "Hashing %d of %d (%d%%), %d s left%n", &done, &total,
                              &percent, &left, &used),
                  4)
            << part;
        EXPECT_EQ(part.find_first_not_of(' ', static_cast<std::size_t>(used)), std::string::npos)
            << part;
        EXPECT_EQ(total, 8);
        EXPECT_GE(done, std::max(last, 1));
        EXPECT_LE(done, 8);
        EXPECT_EQ(percent, done * 100 / 8);
        last = done;
        longest = std::max(longest, part.size());
    }
    EXPECT_GT(clear.size(), longest);
    // At most 10 a second.
    EXPECT_LE(static_cast<long>(parts.size()),
              std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100 + 1);
}

// An interrupt while the line is shown: the line is cleared first, so that
// "Interrupted." stands alone on its row.
TEST(ProgressRuns, AnInterruptClearsTheLineFirst) {
    ScratchDir dir;
    ErrorTerminal tty;
    const std::vector<std::string> args = slow_create(dir);
    Session s(args, tty.options(dir.path()));
    std::string screen;
    for (int i = 0; i < 2000 && screen.find("Hashing") == std::string::npos; ++i) {
        ::usleep(10000);
        screen += tty.drain();
    }
    ASSERT_NE(screen.find("Hashing"), std::string::npos) << "no progress line";
    s.send(SIGINT);
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 1);
    screen += tty.drain();
    const std::size_t said = screen.find("Interrupted.");
    ASSERT_NE(said, std::string::npos) << screen;
    ASSERT_GE(said, 2U);
    EXPECT_EQ(screen[said - 1], '\r') << screen;
    const std::size_t blanks = screen.rfind('\r', said - 2) + 1;
    const std::string cleared = screen.substr(blanks, said - 1 - blanks);
    EXPECT_GE(cleared.size(), std::string("Hashing 1 of 8 (12%), 1 s left").size()) << screen;
    EXPECT_EQ(cleared.find_first_not_of(' '), std::string::npos) << screen;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"list"});
}

TEST(ProgressRuns, ShowNothingWithQuietOrWithoutATerminal) {
    ScratchDir dir;
    ErrorTerminal tty;
    write_file(dir / "list", list_of(8));
    std::vector<std::string> args = SLOW;
    args.insert(args.end(), {"--quiet", dir / "pw", dir / "list"});
    write_file(dir / "pw", "");
    Outcome r = run_script(args, "", tty.options(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tty.drain(), "");

    // Standard error on a pipe.
    Options piped = inside(dir.path());
    piped.prefix = {"taskset", "-c", "0"};
    r = run_script({"--batch", "--method=bcrypt", "--cost=10", dir / "pw", dir / "list"}, "",
                   piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("Changing password for user user0\n")) << r.out;
}

}  // namespace
}  // namespace quillet::testing
