// Stops, continues, a non-blocking standard input, the file size limit and
// dumpability in the operations beyond the two base
// modes: the "Password:" prompt of --verify, --stdin at a terminal, --delete
// and --batch.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "job_run.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

const std::string PASSWORD = "s3cret";
// Typed before a stop, which drops it: longer than PASSWORD (and shorter than the
// 8 keys that end an answer), so that a byte of it left in the answer would count.
const std::string PARTIAL = "abcdefg";
const char* const OTHERS = "# staff\nbob:abcdefghijklm\n";

// A place whose password file holds bob's entry and alice's for PASSWORD.
class AlicesPlace : public Place {
public:
    AlicesPlace() : Place(Mode::update, OTHERS) {
        Outcome r = run_script({pw(), "alice"}, PASSWORD + "\n" + PASSWORD + "\n", options());
        EXPECT_EQ(r.status, 0) << r.err;
        remember();
    }
    // Alice's entry holds the hash of `password`, the rest as before.
    void expect_alice(const std::string& password) const {
        std::string content = read_file(pw());
        EXPECT_TRUE(content.starts_with(OTHERS)) << content;
        EXPECT_TRUE(hash_matches(hash_of(content, "alice"), password)) << content;
        EXPECT_TRUE(fs::is_empty(tmp()));
    }
};

std::string stop_event(int sig) {
    return std::string("stopped ") + sigabbrev_np(sig);
}

// ---------------------------------------------------------------------------
// Stopped and continued at the prompt of --verify, or while --stdin reads its
// line at the terminal: the terminal's settings are back while stopped (for a
// SIGTSTP), echo is off again after the continue, and what was typed before
// the continue does not count.

enum class Form { verify, stdin_update };

struct StopCase {
    const char* name;
    Form form;
    int sig;
};

class StopInOperation : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopInOperation, ReadsAfreshAfterTheContinue) {
    const StopCase& c = GetParam();
    AlicesPlace place;
    const termios before = fresh_settings();
    Job job;
    std::vector<std::string> args = c.form == Form::verify
                                        ? std::vector<std::string>{"--verify", place.pw(), "alice"}
                                        : std::vector<std::string>{"--stdin", place.pw(), "alice"};
    Session s(args, job.options(place.options()));
    pid_t pid = job.attach();
    ASSERT_GT(pid, 0);
    if (c.form == Form::verify) {
        ASSERT_TRUE(s.wait_for("Password:")) << s.err();
        s.type(PARTIAL);  // part of an answer, which the stop drops
        ASSERT_TRUE(job.settle(0, true));
    } else {
        ASSERT_TRUE(wait_for_echo_off(s));
    }

    ::kill(pid, c.sig);
    ASSERT_TRUE(job.wait_for(stop_event(c.sig)));
    if (c.sig == SIGTSTP) {
        expect_same_settings(s.settings(), before);
    }
    s.type("junk\r");  // typed while stopped: discarded on the continue
    ASSERT_TRUE(job.settle(5, false));

    ::kill(pid, SIGCONT);
    if (c.form == Form::verify) {
        ASSERT_TRUE(s.wait_for("Password:")) << s.err();
    } else {
        ASSERT_TRUE(job.settle(0, true));  // the keys of the stop are gone
    }
    EXPECT_EQ(s.settings().c_lflag & ECHO, 0U);
    s.type(PASSWORD + "\r");
    Outcome r = s.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.screen, c.sig == SIGTSTP ? "junk\r\n" : "");
    expect_same_settings(s.settings(), before);
    if (c.form == Form::verify) {
        EXPECT_EQ(r.err, "Password:Password:");
        EXPECT_EQ(r.out, "\r\nPassword for user alice is correct.\n");
        place.expect_unchanged();
    } else {
        EXPECT_EQ(r.err, "");
        place.expect_alice(PASSWORD);
    }
}

INSTANTIATE_TEST_SUITE_P(JobControl, StopInOperation,
                         ::testing::Values(StopCase{"verify_tstp", Form::verify, SIGTSTP},
                                           StopCase{"verify_stop", Form::verify, SIGSTOP},
                                           StopCase{"stdin_tstp", Form::stdin_update, SIGTSTP},
                                           StopCase{"stdin_stop", Form::stdin_update, SIGSTOP}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A standard input that the caller left non-blocking is waited on by --stdin
// at a terminal and by a batch run reading its list from standard input.

TEST(NonBlockingInputInOperation, StdinLineIsWaitedOn) {
    AlicesPlace place;
    Options options = place.options();
    options.prefix = {QUILLET_NONBLOCKING_STDIN};
    Session s({"--stdin", place.pw(), "alice"}, options);
    ASSERT_TRUE(wait_for_echo_off(s));
    ASSERT_TRUE(s.wait_reading_input()) << s.err();
    s.type("n3w\r");
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.screen, "");
    place.expect_alice("n3w");
}

TEST(NonBlockingInputInOperation, BatchListIsWaitedOn) {
    AlicesPlace place;
    Options options = place.options();
    options.prefix = {QUILLET_NONBLOCKING_STDIN};
    Session s({"--batch", place.pw(), "-"}, options);
    ASSERT_TRUE(s.wait_reading_input()) << s.err();
    s.type("alice:n3w\r\x04");
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Changing password for user alice\n");
    place.expect_alice("n3w");
}

// ---------------------------------------------------------------------------
// A file size limit below the new content in --delete and --batch: one
// message, status 1, the file as it was and no temporary file left.

struct LimitCase {
    const char* name;
    bool batch;
};

class FileSizeLimitInOperation : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimitInOperation, FailsWithAMessageAndLosesNothing) {
    const LimitCase& c = GetParam();
    AlicesPlace place;
    ScratchDir lists;
    std::string list = lists / "list";
    std::vector<std::string> args = {"--delete", place.pw(), "bob"};
    std::size_t new_size = read_file(place.pw()).size() - std::string("bob:abcdefghijklm\n").size();
    if (c.batch) {
        write_file(list, "bob:n3w\n");  // the same size as bob's entry now
        args = {"--batch", place.pw(), list};
        new_size = read_file(place.pw()).size();
    }
    Options options = place.options();
    options.prefix = {"prlimit", "--fsize=" + std::to_string(new_size - 1), "--"};
    Outcome r = run_script(args, "", options);

    EXPECT_EQ(r.status, 1) << "signal " << r.signal;
    EXPECT_TRUE(r.err.starts_with("Could not write ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(": File too large\n")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    place.expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimitInOperation,
                         ::testing::Values(LimitCase{"delete", false}, LimitCase{"batch", true}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// --stdin at a terminal, which asks nothing at the console, is not dumpable
// while it reads the line either.

TEST(ReadingStdinLine, TheRunIsNotDumpable) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the program as another user";
    }
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0777);
    Options options = inside(dir.path());
    options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    Session s({"--stdin", "-c", dir / "pw", "alice"}, options);
    ASSERT_TRUE(wait_for_echo_off(s)) << s.err();
    struct stat st {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(s.pid()) + "/status").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0U) << "the run is dumpable: its /proc files belong to its user";
    s.type(PASSWORD + "\r");
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace quillet::testing
