// Job control at the prompts: a run stopped there (SIGTSTP, SIGSTOP) and
// continued, in the terminal's foreground or background, as a user at an
// interactive shell does it with kill, fg and bg.
#include <signal.h>
#include <string.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "job_run.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

const char* const OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\ncarol:abcdefghijklm\n";
const std::string PASSWORD = "s3cret";
// Typed before a stop, which drops it: longer than PASSWORD (and shorter than the
// 8 keys that end an answer), so that a byte of it left in the answer would count.
const std::string PARTIAL = "abcdefg";

// The file holds the entry for PASSWORD and, in update mode, the rest as before.
void expect_new_entry(const Place& place, Mode mode) {
    std::string content = read_file(place.pw());
    std::string hash = hash_of(content, "alice");
    EXPECT_TRUE(hash_matches(hash, PASSWORD)) << content;
    if (mode == Mode::update) {
        std::string expected = OLD;
        expected.replace(expected.find("nopqrstuvwxyz"), 13, hash);
        EXPECT_EQ(content, expected);
    } else {
        EXPECT_EQ(content, "alice:" + hash + "\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(place.tmp()));
}

std::string stop_event(int sig) {
    return std::string("stopped ") + sigabbrev_np(sig);
}

// Types PASSWORD at the prompts from `prompt` (1 or 2) on, the first of which
// is already shown.
void answer_from(Session& s, int prompt) {
    s.type(PASSWORD + "\r");
    if (prompt == 1) {
        ASSERT_TRUE(s.wait_for(SECOND_PROMPT)) << s.err();
        s.type(PASSWORD + "\r");
    }
}

// Reaches `prompt`, with the first answer given when it is the second.
bool reach(Session& s, int prompt) {
    if (!s.wait_for(FIRST_PROMPT)) {
        return false;
    }
    if (prompt == 2) {
        s.type(PASSWORD + "\r");
        return s.wait_for(SECOND_PROMPT);
    }
    return true;
}

// signal (0: Ctrl-Z typed at the terminal, which sends SIGTSTP), prompt, mode
using StopCase = std::tuple<int, int, Mode>;

constexpr int CTRL_Z = 0;

class StopAtPrompt : public ::testing::TestWithParam<StopCase> {};

// Stopped at a prompt with part of the answer typed, keys typed while it is
// stopped, then continued: the prompt comes again and only what is typed
// after it counts. A SIGTSTP puts the terminal's settings back before the
// stop; a SIGSTOP cannot be caught, so the run's own settings (no echo) stay
// while it is stopped, and an interactive shell puts its own back.
TEST_P(StopAtPrompt, AsksAgainAfterTheContinue) {
    auto [how, prompt, mode] = GetParam();
    const int sig = how == CTRL_Z ? SIGTSTP : how;
    Place place(mode, OLD);
    const termios before = fresh_settings();
    Job job;
    Session s(place.args(), job.options(place.options()));
    pid_t pid = job.attach();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(reach(s, prompt)) << s.err();
    s.type(PARTIAL);  // part of an answer, which the stop drops
    ASSERT_TRUE(job.settle(0, true));

    if (how == CTRL_Z) {
        s.type("\x1a");
    } else {
        ::kill(pid, sig);
    }
    ASSERT_TRUE(job.wait_for(stop_event(sig)));
    termios stopped = s.settings();
    if (sig == SIGTSTP) {
        expect_same_settings(stopped, before);
    } else {
        EXPECT_EQ(stopped.c_lflag & ECHO, 0U);
    }
    s.type("junk\r");  // typed while stopped: discarded on the continue
    ASSERT_TRUE(job.settle(5, false));

    ::kill(pid, SIGCONT);
    ASSERT_TRUE(s.wait_for(prompt == 1 ? FIRST_PROMPT : SECOND_PROMPT)) << s.err();
    answer_from(s, prompt);
    Outcome r = s.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    std::string prompts = prompt == 1 ? std::string(FIRST_PROMPT) + FIRST_PROMPT + SECOND_PROMPT
                                      : std::string(FIRST_PROMPT) + SECOND_PROMPT + SECOND_PROMPT;
    EXPECT_EQ(r.err, prompts);
    // Only the terminal itself echoes, and only while the run is stopped with
    // the settings put back.
    EXPECT_EQ(r.screen, sig == SIGTSTP ? "junk\r\n" : "");
    expect_same_settings(s.settings(), before);
    expect_new_entry(place, mode);
}

INSTANTIATE_TEST_SUITE_P(
    JobControl, StopAtPrompt,
    ::testing::Combine(::testing::Values(SIGTSTP, SIGSTOP, CTRL_Z), ::testing::Values(1, 2),
                       ::testing::Values(Mode::create_new, Mode::create_existing, Mode::update)),
    [](const auto& info) {
        const int how = std::get<0>(info.param);
        return std::string(how == CTRL_Z ? "CtrlZ" : sigabbrev_np(how)) + "AtPrompt" +
               std::to_string(std::get<1>(info.param)) + mode_name(std::get<2>(info.param));
    });

// A run in the background (started there, or stopped and continued there with
// bg) waits, stopped, without touching the terminal, until it is brought back
// to the foreground; then it asks.
struct Background {
    const char* name;
    bool started_there;
    int stop;  // the signal that stops it at the first prompt, when not started there
};

class InBackground : public ::testing::TestWithParam<Background> {};

TEST_P(InBackground, WaitsUntilBroughtBack) {
    const Background& c = GetParam();
    Place place(Mode::update, OLD);
    const termios before = fresh_settings();
    Job job(c.started_there);
    Session s(place.args(), job.options(place.options()));
    pid_t pid = job.attach();
    ASSERT_GT(pid, 0);
    termios waiting = before;
    if (!c.started_there) {
        ASSERT_TRUE(s.wait_for(FIRST_PROMPT)) << s.err();
        ::kill(pid, c.stop);
        ASSERT_TRUE(job.wait_for(stop_event(c.stop)));
        waiting = s.settings();
        ASSERT_TRUE(job.background());
        ::kill(pid, SIGCONT);  // bg
    }
    // (Continued and stopped again at once, perhaps before the shell saw it go on.)
    ASSERT_TRUE(job.wait_for("stopped TTOU"));
    expect_same_settings(s.settings(), waiting);

    ASSERT_TRUE(job.foreground());
    ::kill(pid, SIGCONT);  // fg
    ASSERT_TRUE(s.wait_for(FIRST_PROMPT)) << s.err();
    answer_from(s, 1);
    Outcome r = s.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.started_there ? std::string(FIRST_PROMPT) + SECOND_PROMPT
                                     : std::string(FIRST_PROMPT) + FIRST_PROMPT + SECOND_PROMPT);
    EXPECT_EQ(r.screen, "");
    expect_same_settings(s.settings(), before);
    expect_new_entry(place, Mode::update);
}

INSTANTIATE_TEST_SUITE_P(JobControl, InBackground,
                         ::testing::Values(Background{"started_there", true, 0},
                                           Background{"tstp_then_bg", false, SIGTSTP},
                                           Background{"stop_then_bg", false, SIGSTOP}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillet::testing
