// Runs that start with standard input, output or error closed. The program
// must not let the password file (or the temporary file) take the free
// descriptor, or a progress line or a prompt would be written into it.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

const char* const OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\n";

std::string stream_name(int fd) {
    return fd == 0 ? "Stdin" : fd == 1 ? "Stdout" : "Stderr";
}

using ClosedCase = std::tuple<int, Mode, bool>;  // closed stream, mode, answers match

class ClosedStream : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStream, NeverWritesIntoThePasswordFile) {
    auto [closed, mode, match] = GetParam();
    ScratchDir dir;
    const std::string tmp = make_dir(dir, "tmp");
    const std::string pw = dir / "pw";
    if (mode != Mode::create_new) {
        write_file(pw, OLD);
    }
    Options options = with_tmp(tmp);
    options.closed = {closed};
    options.close_input = false;

    // Without standard input the answers never come.
    const bool answered = closed != 0;
    Session s(args_for(mode, pw, "alice"), options);
    if (answered) {
        // At the first prompt the progress line and the prompt have been written.
        ASSERT_TRUE(s.wait_reading_input()) << s.err();
        EXPECT_EQ(read_file(pw), mode == Mode::create_new ? "" : OLD);
        s.give_input(match ? "secret\nsecret\n" : "one\ntwo\n");
    }
    Outcome r = s.finish();

    const bool success = answered && match;
    EXPECT_EQ(r.status, success ? 0 : 1) << r.err;
    const std::string content = read_file(pw);
    if (success && mode == Mode::update) {
        EXPECT_TRUE(is_new_content(OLD, content, "alice", "secret")) << content;
    } else if (success) {
        EXPECT_TRUE(is_only_entry(content, "alice", "secret")) << content;
    } else if (mode == Mode::create_new) {
        EXPECT_FALSE(exists(pw)) << content;
    } else {
        EXPECT_EQ(content, OLD);
    }
    EXPECT_TRUE(names_in(tmp).empty());
    // What the open streams got.
    if (closed != 2) {
        EXPECT_EQ(r.err,
                  !answered ? std::string(FIRST_PROMPT) + "Could not read password: end of input.\n"
                  : match   ? std::string(PROMPTS)
                            : std::string(PROMPTS) + "They don't match, sorry.\n");
    }
    if (closed != 1) {
        EXPECT_EQ(r.out, std::string(mode == Mode::update ? "Changing password for user alice\n"
                                                          : "Adding password for alice.\n") +
                             (answered ? "\r\n\r\n" : ""));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ClosedStream,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Values(Mode::create_new,
                                                              Mode::create_existing, Mode::update),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return stream_name(std::get<0>(info.param)) + "Closed" +
                                    mode_name(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "Matching" : "Mismatch");
                         });

}  // namespace
}  // namespace quillet::testing
