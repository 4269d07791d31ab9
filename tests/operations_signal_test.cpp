// Stops, continues, the ending signals, a non-blocking standard input, the
// file size limit and dumpability in the operations beyond the two base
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
const char* const OTHERS = "# staff\nbob:abcdefghijklm\n";

// A scratch directory with a password file that holds bob's entry and alice's
// for PASSWORD, and a directory for temporary files.
class Place {
public:
    Place() {
        fs::create_directory(tmp_);
        write_file(pw_, OTHERS);
        Outcome r = run_script({pw_, "alice"}, PASSWORD + "\n" + PASSWORD + "\n", options());
        EXPECT_EQ(r.status, 0) << r.err;
        old_ = read_file(pw_);
    }
    const std::string& pw() const { return pw_; }
    const std::string& tmp() const { return tmp_; }
    Options options() const {
        Options o = inside(dir_.path());
        o.env.back() = "TMPDIR=" + tmp_;
        return o;
    }
    void expect_unchanged() const {
        EXPECT_EQ(read_file(pw_), old_);
        EXPECT_TRUE(fs::is_empty(tmp_));
        EXPECT_EQ(dir_.entries().size(), 2U);
    }
    // Alice's entry holds the hash of `password`, the rest as before.
    void expect_alice(const std::string& password) const {
        std::string content = read_file(pw_);
        EXPECT_TRUE(content.starts_with(OTHERS)) << content;
        EXPECT_TRUE(hash_matches(hash_of(content, "alice"), password)) << content;
        EXPECT_TRUE(fs::is_empty(tmp_));
    }

private:
    ScratchDir dir_;
    std::string pw_ = dir_ / "pw";
    std::string tmp_ = dir_ / "tmp";
    std::string old_;
};

// Waits until the terminal's echo is off: --stdin has taken the terminal.
bool wait_for_echo_off(const Session& s) {
    for (int i = 0; i < 2000; ++i) {
        if ((s.settings().c_lflag & ECHO) == 0) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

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
    Place place;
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
        s.type("abc");  // part of an answer, which the stop drops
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
// A signal that ends the process, at the prompt of --verify, while --stdin
// reads at the terminal, and while a batch run hashes with its temporary file
// made: the run ends by that signal, with the terminal's settings back, the
// file as it was and no temporary file left.

enum class Where { verify_prompt, stdin_line, batch_hashing };

struct EndCase {
    const char* name;
    Where where;
    int sig;
};

class EndingSignalInOperation : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndingSignalInOperation, EndsTheRunByThatSignalAndUndoesEverything) {
    const EndCase& c = GetParam();
    ::signal(c.sig, SIG_DFL);  // given to the run as its default, not ignored
    Place place;
    ScratchDir lists;
    const termios before = fresh_settings();
    std::vector<std::string> args;
    if (c.where == Where::verify_prompt) {
        args = {"--verify", place.pw(), "alice"};
    } else if (c.where == Where::stdin_line) {
        args = {"--stdin", place.pw(), "alice"};
    } else {
        // Costly hashes, so that the temporary file is there for a while.
        std::string list = lists / "list";
        write_file(list, "alice:one\nbob:two\ncarol:three\n");
        args = {"--batch", "--method=bcrypt", "--cost=15", place.pw(), list};
    }
    Session s(args, place.options());
    if (c.where == Where::verify_prompt) {
        ASSERT_TRUE(s.wait_for("Password:")) << s.err();
    } else if (c.where == Where::stdin_line) {
        ASSERT_TRUE(wait_for_echo_off(s));
    } else {
        // The temporary file has no name: the run holds it open in TMPDIR.
        // (A run that keeps itself out of dumps hides its descriptors from
        // its own user: then the costly hashes leave time enough.)
        const std::string fds = "/proc/" + std::to_string(s.pid()) + "/fd";
        enum class Seen { yes, no, hidden };
        auto temp_file = [&] {
            std::error_code ec;
            fs::directory_iterator it(fds, ec);
            if (ec) {
                return Seen::hidden;
            }
            for (const auto& e : it) {
                if (fs::read_symlink(e.path(), ec).string().starts_with(place.tmp() + "/")) {
                    return Seen::yes;
                }
            }
            return Seen::no;
        };
        Seen seen = temp_file();
        for (int i = 0; i < 2000 && seen == Seen::no; ++i) {
            std::this_thread::sleep_for(10ms);
            seen = temp_file();
        }
        if (seen == Seen::hidden) {
            std::this_thread::sleep_for(500ms);
        }
        ASSERT_NE(seen, Seen::no);
    }
    s.send(c.sig);
    Outcome r = s.finish();

    EXPECT_EQ(r.signal, c.sig) << "status " << r.status << ": " << r.err;
    EXPECT_EQ(r.err, c.where == Where::verify_prompt ? "Password:" : "");
    expect_same_settings(s.settings(), before);
    place.expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalInOperation,
                         ::testing::Values(EndCase{"verify_quit", Where::verify_prompt, SIGQUIT},
                                           EndCase{"verify_usr1", Where::verify_prompt, SIGUSR1},
                                           EndCase{"stdin_alrm", Where::stdin_line, SIGALRM},
                                           EndCase{"stdin_quit", Where::stdin_line, SIGQUIT},
                                           EndCase{"batch_usr1", Where::batch_hashing, SIGUSR1},
                                           EndCase{"batch_alrm", Where::batch_hashing, SIGALRM}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A standard input that the caller left non-blocking is waited on by --stdin
// at a terminal and by a batch run reading its list from standard input.

TEST(NonBlockingInputInOperation, StdinLineIsWaitedOn) {
    Place place;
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
    Place place;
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
    Place place;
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
