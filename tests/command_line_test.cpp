// The command line: which forms are create mode, update mode or the usage text.
#include <gtest/gtest.h>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

const char* const USAGE =
    "Usage: quillet [-c] passwordfile username\n"
    "The -c flag creates a new file.\n";

// Every wrong shape of the command line, run as the program: the usage text
// (and, for a word among the options that is no option, or an option without
// its value, a line that says so), status 1, and nothing read or written
// ("pw" and "list" are files in the run's directory). The parser's own tests
// leave these to this table.
struct Wrong {
    std::vector<std::string> args;
    std::string after = {};  // the line after the usage lines
};

void PrintTo(const Wrong& w, std::ostream* os) {
    for (const std::string& a : w.args) {
        *os << '[' << a << ']';
    }
}

class WrongShape : public ::testing::TestWithParam<Wrong> {};

TEST_P(WrongShape, PrintsTheUsageAndTouchesNothing) {
    ScratchDir dir;
    write_file(dir / "pw", "bob:abcdefghijklm\n");
    write_file(dir / "list", "alice:x\n");
    Outcome r = run_script(GetParam().args, "secret\nsecret\n", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE + GetParam().after);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "pw"), "bob:abcdefghijklm\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "pw"}));
}

std::string unknown(const std::string& word) {
    return "Unknown option " + word + ": quillet --help lists the options.\n";
}

std::string needs_value(const std::string& word) {
    return "Option " + word + " needs a value: quillet --help lists the options.\n";
}

using W = Wrong;

INSTANTIATE_TEST_SUITE_P(
    CommandLine, WrongShape,
    ::testing::Values(
        // The base forms' wrong shapes.
        W{{}}, W{{"pw"}}, W{{"-c"}}, W{{"-C", "pw", "alice"}},
        W{{"--c", "pw", "alice"}, unknown("--c")}, W{{"-cx", "pw", "alice"}},
        W{{"pw", "alice", "-c"}}, W{{"-c", "pw", "alice", "more"}},
        // Option words that are not options, or not in their place.
        W{{"--quiet", "pw", "alice", "more"}}, W{{"--quiet", "--stdin", "pw"}}, W{{"--quiet"}},
        W{{"--help", "--quiet", "--stdin"}}, W{{"--help", "pw", "alice"}},
        W{{"--version", "pw", "alice"}}, W{{"--help", "--version", "--quiet"}},
        W{{"--quiet", "--quiet", "pw", "alice"}}, W{{"-c", "-c", "pw", "alice"}},
        W{{"--Quiet", "pw", "alice"}, unknown("--Quiet")},
        W{{"--quiet=yes", "pw", "alice"}, unknown("--quiet=yes")},
        W{{"--quiet", "--force", "pw", "alice"}, unknown("--force")},
        W{{"--colour=no", "pw", "alice"}, unknown("--colour=no")},
        W{{"--quiet", "--stdin", "--method"}, needs_value("--method")},
        W{{"--quiet", "-c", "--cost"}, needs_value("--cost")}, W{{"--method", "sha512", "pw"}},
        W{{"--cost", "pw", "alice"}}, W{{"--method=md5", "--method=md5", "pw", "alice"}},
        W{{"-x", "pw", "alice"}}, W{{"-q", "pw", "alice"}}, W{{"-", "pw", "alice"}},
        // Operations that do not go together, or with options they do not take.
        W{{"--verify", "--delete", "pw", "alice"}}, W{{"--verify", "--batch", "pw", "alice"}},
        W{{"--delete", "--batch", "pw", "alice"}}, W{{"--verify", "-c", "pw", "alice"}},
        W{{"--verify", "--method=des", "pw", "alice"}}, W{{"--delete", "--cost=5", "pw", "alice"}},
        W{{"--delete", "--method=sha512", "pw", "alice"}},
        W{{"--delete", "--stdin", "pw", "alice"}}, W{{"--batch", "--stdin", "pw", "-"}},
        W{{"--batch", "--stdin", "pw", "list"}},
        // Options come before the two words; after them everything is a word.
        W{{"pw", "--quiet", "alice"}}, W{{"pw", "alice", "--quiet"}},
        W{{"--", "--quiet", "pw", "alice"}},
        // A wrong shape is usage even with a method or cost that does not exist.
        W{{"--method=rot13", "pw", "alice", "more"}}, W{{"--cost=0", "--verify", "pw", "alice"}},
        // The operations beyond the base forms.
        W{{"--print=alice", "--stdin", "pw"}}, W{{"--print=alice", "--print=bob", "--"}},
        W{{"--print=alice", "-c", "--"}}, W{{"--print=alice", "--quiet", "--"}},
        W{{"--print=alice", "--verify", "--"}}, W{{"--print=alice", "--batch", "--"}},
        W{{"--print"}, needs_value("--print")},
        W{{"--print", "alice", "x"}, needs_value("--print")}, W{{"--quiet", "--", "--list=pw"}},
        W{{"--list", "pw", "x"}, needs_value("--list")}, W{{"--list=pw", "--quiet", "--"}},
        W{{"--list=pw", "--method=md5", "--"}}, W{{"--list=pw", "--stdin", "--"}},
        W{{"--list=pw", "--print=alice", "--"}}, W{{"--list=pw", "--list=pw", "--"}},
        W{{"--lock", "--unlock", "pw", "alice"}}, W{{"--lock", "--delete", "pw", "alice"}},
        W{{"--lock", "--verify", "pw", "alice"}}, W{{"--lock", "-c", "pw", "alice"}},
        W{{"--lock", "--stdin", "pw", "alice"}}, W{{"--unlock", "--method=md5", "pw", "alice"}},
        W{{"--lock", "--lock", "pw", "alice"}},
        W{{"--lock=alice", "pw", "x"}, unknown("--lock=alice")}, W{{"--lock", "--list=pw", "--"}},
        W{{"--check=pw", "--stdin", "--"}}, W{{"--check=pw", "-c", "--"}},
        W{{"--check=pw", "--verify", "--"}}, W{{"--check=pw", "--list=pw", "--"}},
        W{{"--check=pw", "--lock", "--"}}, W{{"--hashed", "pw", "alice"}},
        W{{"--hashed", "-c", "pw", "alice"}}, W{{"--verify", "--hashed", "pw", "alice"}},
        W{{"--batch", "--hashed", "--method=md5", "pw", "list"}},
        W{{"--batch", "--hashed", "--cost=5", "pw", "list"}},
        W{{"--batch", "--hashed", "--hashed", "pw", "list"}},
        W{{"--print=alice", "--hashed", "--"}}, W{{"--rehash", "pw", "alice"}},
        W{{"--rehash", "--delete", "pw", "alice"}},
        W{{"--verify", "--rehash", "-c", "pw", "alice"}},
        W{{"--verify", "--rehash", "--rehash", "pw", "alice"}},
        // --verify alone still takes no method, and writes nothing, in place
        // or otherwise.
        W{{"--verify", "--method=yescrypt", "pw", "alice"}},
        W{{"--verify", "--in-place", "pw", "alice"}},
        W{{"--in-place", "--in-place", "pw", "alice"}}, W{{"--list=pw", "--in-place", "--"}},
        // Two words led by one of the options are options and operands: a
        // form with a word missing says which form it took.
        W{{"--verify", "pw"}, "--verify needs passwordfile and username.\n"},
        W{{"--delete", "--quiet", "pw"}, "--delete needs passwordfile and username.\n"},
        W{{"--lock", "pw"}, "--lock needs passwordfile and username.\n"},
        W{{"--unlock"}, "--unlock needs passwordfile and username.\n"},
        W{{"--verify", "--rehash", "pw"}, "--verify needs passwordfile and username.\n"},
        W{{"--batch", "pw"}, "--batch needs passwordfile and list.\n"},
        W{{"--batch", "--hashed", "pw"}, "--batch needs passwordfile and list.\n"},
        W{{"--list", "pw"}, needs_value("--list")}, W{{"--check", "pw"}, needs_value("--check")},
        W{{"--help", "pw"}}, W{{"--version", "pw"}}, W{{"--method", "yescrypt"}},
        W{{"--quiet", "pw"}}, W{{"--print=alice", "pw"}},
        W{{"--verify=x", "pw"}, unknown("--verify=x")}));

// Two words led by one of the options read as they look: the one-operand
// forms with one other option work, and no file named after an option word
// is made or read.
TEST(CommandLine, TwoWordsLedByAnOptionAreOptionsAndOperands) {
    ScratchDir dir;
    write_file(dir / "pw", "bob:abcdefghijklm\n");
    Outcome r = run_script({"--check=pw", "--quiet"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "Line 1: user bob: legacy method des.\n");
    r = run_script({"--list=pw", "--"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bob\tdes\t-\tactive\n");
    r = run_script({"--print=alice", "--stdin"}, "pw\n", inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("alice:")) << r.out;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
    // Any other two words stay an update of the file the first one names.
    write_file(dir / "--foo", "");
    r = run_script({"--foo", "bob"}, "secret\nsecret\n", inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_only_entry(read_file(dir / "--foo"), "bob", "secret"));
}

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
        EXPECT_EQ(r.err,
                  "Invalid user name: it must not contain ':', CR, LF or EOT, nor begin with '#' "
                  "or '--'.\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(exists(dir / "new"));
    EXPECT_EQ(read_file(dir / "old"), "bob:abcdefghijklm\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old"});
}

INSTANTIATE_TEST_SUITE_P(Names, BadUserName,
                         ::testing::Values("a:b", ":", "eve\nroot", "eve\r", "e\x04ve", "#admin",
                                           "#"));

// A user name that begins with "--" is a mistyped option (`quillet pw
// --verify`): every form refuses it before any prompt or change, and the
// entry of that name already in the file stays as it is.
TEST(BadUserName, BeginningWithTwoDashesIsRefusedInEveryForm) {
    ScratchDir dir;
    const std::string old = dir / "old";
    const std::string kept = "--verify:abcdefghijklm\nbob:abcdefghijklm\n";
    write_file(old, kept);
    const std::string list = dir / "list";
    const std::vector<std::vector<std::string>> forms = {
        {"-c", dir / "new", "--verify"},
        {old, "--verify"},
        {"--stdin", old, "--verify"},
        {"--method=yescrypt", old, "--"},
        {"--verify", "--stdin", old, "--verify"},
        {"--verify", "--rehash", "--stdin", old, "--verify"},
        {"--delete", old, "--verify"},
        {"--lock", old, "--verify"},
        {"--unlock", old, "--verify"},
        {"--print=--verify", "--stdin"},
        {"--batch", old, list},
        {"--batch", "--hashed", old, list},
        {"--batch", "-c", dir / "new", list},
    };
    for (const std::string user : {"--verify", "--"}) {
        write_file(list, user + ":abcdefghijklm\n");
        for (const auto& args : forms) {
            Outcome r = run_script(args, "secret\nsecret\n", inside(dir.path()));
            EXPECT_EQ(r.status, 1) << args[0];
            EXPECT_EQ(r.err, std::string(args.back() == list ? "Line 1 of " + list + ": " : "") +
                                 "Invalid user name: it must not contain ':', CR, LF or EOT, nor "
                                 "begin with '#' or '--'.\n")
                << args[0];
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(read_file(old), kept);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "old"}));
}

}  // namespace
}  // namespace quillet::testing
