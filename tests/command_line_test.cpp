// The command line: which forms are create mode, update mode or the usage text.
#include <gtest/gtest.h>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

const char* const USAGE =
    "Usage: quillet [-c] passwordfile username\n"
    "The -c flag creates a new file.\n";

// A wrong command line, and what is said after the two usage lines.
struct Wrong {
    std::vector<std::string> args;
    std::string after = {};
};

void PrintTo(const Wrong& w, std::ostream* os) {
    for (const std::string& a : w.args) {
        *os << '[' << a << ']';
    }
}

class Usage : public ::testing::TestWithParam<Wrong> {};

TEST_P(Usage, PrintsTheTwoLinesAndTouchesNothing) {
    ScratchDir dir;
    Options options;
    options.cwd = dir.path();
    Outcome r = run_script(GetParam().args, "secret\nsecret\n", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE + GetParam().after);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(dir.entries().empty());
}

std::string unknown(const std::string& word) {
    return "Unknown option " + word + ": quillet --help lists the options.\n";
}

std::string needs_value(const std::string& word) {
    return "Option " + word + " needs a value: quillet --help lists the options.\n";
}

INSTANTIATE_TEST_SUITE_P(
    WrongForms, Usage,
    ::testing::Values(Wrong{{}}, Wrong{{"pw"}}, Wrong{{"-c"}}, Wrong{{"-C", "pw", "alice"}},
                      Wrong{{"--c", "pw", "alice"}, unknown("--c")}, Wrong{{"-cx", "pw", "alice"}},
                      Wrong{{"pw", "alice", "-c"}}, Wrong{{"-c", "pw", "alice", "more"}},
                      Wrong{{"--quiet", "--force", "pw", "alice"}, unknown("--force")},
                      Wrong{{"--quiet=yes", "pw", "alice"}, unknown("--quiet=yes")},
                      Wrong{{"--colour=no", "pw", "alice"}, unknown("--colour=no")},
                      Wrong{{"--quiet", "--stdin", "--method"}, needs_value("--method")},
                      Wrong{{"--quiet", "-c", "--cost"}, needs_value("--cost")},
                      // Options that are known, but do not fit: the two lines only.
                      Wrong{{"--quiet", "--quiet", "pw", "alice"}},
                      Wrong{{"--verify", "--delete", "pw", "alice"}},
                      Wrong{{"--method", "sha512", "pw"}}));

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
        EXPECT_EQ(r.err, "Invalid user name: it must not contain ':', CR, LF or EOT.\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(exists(dir / "new"));
    EXPECT_EQ(read_file(dir / "old"), "bob:abcdefghijklm\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old"});
}

INSTANTIATE_TEST_SUITE_P(Names, BadUserName,
                         ::testing::Values("a:b", ":", "eve\nroot", "eve\r", "e\x04ve"));

}  // namespace
}  // namespace quillet::testing
