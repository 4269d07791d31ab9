// The command line: which forms are create mode, update mode or the usage text.
#include <gtest/gtest.h>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

const char* const USAGE =
    "Usage: quillet [-c] passwordfile username\n"
    "The -c flag creates a new file.\n";

class Usage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Usage, PrintsTheTwoLinesAndTouchesNothing) {
    ScratchDir dir;
    Options options;
    options.cwd = dir.path();
    Outcome r = run_script(GetParam(), "secret\nsecret\n", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(dir.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(WrongForms, Usage,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"pw"},
                                           std::vector<std::string>{"-c"},
                                           std::vector<std::string>{"-C", "pw", "alice"},
                                           std::vector<std::string>{"--c", "pw", "alice"},
                                           std::vector<std::string>{"-cx", "pw", "alice"},
                                           std::vector<std::string>{"pw", "alice", "-c"},
                                           std::vector<std::string>{"-c", "pw", "alice", "more"}));

TEST(CommandLine, TwoWordsAreUpdateModeEvenWithTheFlagFirst) {
    ScratchDir dir;
    Options options;
    options.cwd = dir.path();
    Outcome r = run_script({"-c", "pw"}, "secret\nsecret\n", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Could not open passwd file -c for reading.\nUse -c option to create new one.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(dir.entries().empty());
}

class BadUserName : public ::testing::TestWithParam<std::string> {};

TEST_P(BadUserName, IsRefusedInBothModesBeforeAnyFileOrPrompt) {
    ScratchDir dir;
    write_file(dir / "old", "bob:abcdefghijklm\n");
    for (const auto& args : {std::vector<std::string>{"-c", dir / "new", GetParam()},
                             std::vector<std::string>{dir / "old", GetParam()}}) {
        Outcome r = run_script(args, "secret\nsecret\n", inside(dir.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(
            r.err,
            "Invalid user name: it must not contain ':', CR, LF or EOT, nor begin with '#'.\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(exists(dir / "new"));
    EXPECT_EQ(read_file(dir / "old"), "bob:abcdefghijklm\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old"});
}

INSTANTIATE_TEST_SUITE_P(Names, BadUserName,
                         ::testing::Values("a:b", ":", "eve\nroot", "eve\r", "e\x04ve", "#admin",
                                           "#"));

}  // namespace
}  // namespace quillet::testing
