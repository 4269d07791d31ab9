// --print=USER: the entry of a new password on standard output, no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

using namespace std::string_literals;

struct Printed {
    // Becomes part of the test's name, for which gtest allows letters and digits.
    const char* name;
    std::vector<std::string> options;
    // Given without a line end; the tests add the one their way of input needs.
    std::string password;
    std::string prefix;  // how the hash begins
};

class Print : public ::testing::TestWithParam<Printed> {};

// The entry alone on standard output, its hash of the password.
void expect_entry(const Outcome& r, const std::string& user, const Printed& c) {
    EXPECT_EQ(r.status, 0) << r.err;
    // A failed ASSERT leaves only this function, and the calling test goes on. These two checks
    // must come before the substr: together they make sure that the output holds at least the
    // name, ":" and a line end, so the subtraction cannot wrap round.
    ASSERT_TRUE(r.out.starts_with(user + ":")) << r.out;
    ASSERT_TRUE(r.out.ends_with("\n")) << r.out;
    // For "alice" this skips the six characters of "alice:" and leaves out the final line end.
    const std::string hash = r.out.substr(user.size() + 1, r.out.size() - user.size() - 2);
    // Either character would break the entry: ":" ends a field and a line end starts the next
    // entry.
    EXPECT_EQ(hash.find_first_of(":\n"), std::string::npos) << r.out;
    EXPECT_TRUE(hash.starts_with(c.prefix)) << hash;
    EXPECT_TRUE(verifies(hash, c.password)) << hash;
}

TEST_P(Print, AtTheTerminalAsksTwiceAndPrintsOnlyTheEntry) {
    const Printed& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--print=alice", "--"});  // two words would be an update
    Session s(args, inside(dir.path()));
    // Each answer is typed only once its prompt has appeared, so that it cannot arrive before the
    // program is ready for it.
    ASSERT_TRUE(s.wait_for(FIRST_PROMPT));
    s.type(c.password + "\r");
    ASSERT_TRUE(s.wait_for(SECOND_PROMPT));
    s.type(c.password + "\r");
    Outcome r = s.finish();
    expect_entry(r, "alice", c);
    // The prompts go to standard error, which keeps standard output free for the entry when it is
    // redirected.
    EXPECT_EQ(r.err, "New password:\r\nRe-type new password:\r\n");
    EXPECT_EQ(r.screen, "");
    expect_same_settings(s.settings(), fresh_settings());
    EXPECT_TRUE(dir.entries().empty());
}

TEST_P(Print, FromStandardInputReadsOneLine) {
    const Printed& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--stdin", "--print=bob"});
    if (args.size() == 2) {
        args.push_back("--");  // two words would be an update
    }
    // The second line must be left alone: the hash is checked against the first line without its
    // line end.
    Outcome r = run_script(args, c.password + "\nnot read\n", inside(dir.path()));
    expect_entry(r, "bob", c);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.entries().empty());
}

// des hashes have no prefix, so for that row only the check of the password counts. "a b:c" shows
// that a password may hold the ":" that a user name may not.
INSTANTIATE_TEST_SUITE_P(
    Methods, Print,
    ::testing::Values(Printed{"Des", {"--method=des"}, "s3cret", ""},
                      Printed{"Md5", {"--method=md5"}, "pw", "$1$"},
                      Printed{
                          "Sha512", {"--method=sha512", "--cost=1000"}, "a b:c", "$6$rounds=1000$"},
                      Printed{"Bcrypt", {"--method=bcrypt", "--cost=4"}, "pw", "$2b$04$"},
                      Printed{"Yescrypt", {"--method=yescrypt"}, "long password here", "$y$"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PrintRuns, AnswersThatDifferPrintNothing) {
    Outcome r = run_dialogue({"--method=sha256", "--print=alice", "--"}, {"one\r", "two\r"});
    EXPECT_EQ(r.status, 1);
    // Nothing at all may be printed, since a caller may append standard output to a password file.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "New password:\r\nRe-type new password:\r\nThey don't match, sorry.\n");
}

TEST(PrintRuns, TakeTheUserNameRulesOfEveryForm) {
    // A ":" would end the name early, and a line end would start a second entry: "eve\nroot" would
    // write a line for root.
    for (const char* user : {"a:b", "eve\nroot", "e\x04ve", "#eve"}) {
        Outcome r = run_script({"--stdin", "--print="s + user, "--"}, "pw\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(
            r.err,
            "Invalid user name: it must not contain ':', CR, LF or EOT, nor begin with '#' or '--'.\n");
    }
}

TEST(PrintRuns, RefuseAPasswordTheMethodCannotTake) {
    // 73 bytes is one more than bcrypt takes; the line end is not counted.
    Outcome r =
        run_script({"--stdin", "--method=bcrypt", "--print=alice"}, std::string(73, 'x') + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Password too long: bcrypt takes at most 72 bytes.\n");
}

TEST(PrintRuns, WithoutInputPrintNothing) {
    // No input at all, not even a line end, is a failure and not an empty password.
    Outcome r = run_script({"--stdin", "--print=alice", "--"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not read password: end of input.\n");
}

}  // namespace
}  // namespace quillet::testing
