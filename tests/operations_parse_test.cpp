// Reading the command lines of the operations beyond the base forms: the
// operand after '=', the flags each takes, and the shapes that are usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.hpp"

namespace quillet {
namespace {

// Feeds word lists to parse_command_line and checks the Command that comes back, without running
// any operation. A row of expected fields goes through one parameterized test, which compares the
// operation first and the remaining fields only if the line is not usage. The suites group the
// rows by operation or flag, and plain tests at the end check the flags that a row has no field
// for. The number of words matters throughout: exactly two words are read as an update of a file
// and a name, even when they look like options.
Command parse(const std::vector<std::string>& words) {
    std::vector<const char*> argv{"quillet"};
    for (const std::string& w : words) {
        // Only the address of the characters is stored, so the loop takes each word by reference:
        // a copy would be gone before the parser reads it. The caller's strings must also outlive
        // any pointer the result keeps.
        argv.push_back(w.c_str());
    }
    // Ends the array as main's argv ends, and is left out of the count: for one word the vector
    // holds three pointers and argc is 2.
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

// Keeps an absent operand apart from an empty one: --print= gives the name "", while a null file
// gives "(none)". Building a string straight from null would be undefined.
std::string text(const char* s) {
    return s == nullptr ? "(none)" : s;
}

// The defaults are what a line without further options should give, so a row names only what
// differs. Since the fields are filled by position, a row that sets the cost must also spell out
// file, name and method.
struct Line {
    std::vector<std::string> words;
    Operation operation;
    std::string file = "(none)", name = "(none)";
    Method method = Method::des;
    unsigned long cost = 0;
    bool from_stdin = false;
};

// Brackets show where each word starts and ends, so a failure prints [--print=alice][--stdin][--]
// rather than one run of text.
void PrintTo(const Line& l, std::ostream* os) {
    for (const std::string& w : l.words) {
        *os << '[' << w << ']';
    }
}

// No name generator is given, so rows are numbered within their suite. The prefix of each suite,
// as in Print/OperationLines, keeps them apart from the plain tests that use the same name.
class OperationLines : public ::testing::TestWithParam<Line> {};

TEST_P(OperationLines, AreReadAsTheirOperation) {
    const Line& l = GetParam();
    const Command c = parse(l.words);
    // Stops the test on a mismatch, because the other fields would say little about a line read as
    // another operation.
    ASSERT_EQ(c.operation, l.operation);
    // For a refused line the operation alone is the result; what the other fields hold is left
    // open.
    if (l.operation == Operation::usage) {
        return;
    }
    EXPECT_EQ(text(c.file), l.file);
    EXPECT_EQ(text(c.name), l.name);
    EXPECT_EQ(c.hash.method, l.method);
    EXPECT_EQ(c.hash.cost, l.cost);
    EXPECT_EQ(c.from_stdin, l.from_stdin);
}

using O = Operation;

// The name is everything after the first =, so --print=a=b asks for a=b, and an empty name is
// still a print. Method, cost and --stdin are accepted on either side of the rules on word count,
// but a file operand, -c, --quiet, a repeat or a second operation makes the line usage.
INSTANTIATE_TEST_SUITE_P(
    Print, OperationLines,
    ::testing::Values(
        Line{{"--print=alice"}, O::print, "(none)", "alice"},
        Line{{"--print="}, O::print, "(none)", ""},
        Line{{"--print=a=b"}, O::print, "(none)", "a=b"},
        Line{{"--stdin", "--method=bcrypt", "--cost=4", "--print=bob"},
             O::print,
             "(none)",
             "bob",
             Method::bcrypt,
             4,
             true},
        // Two words are an update, whatever they look like: with one option
        // beside the operation, "--" makes the third word.
        Line{{"--print=alice", "pw"}, O::update, "--print=alice", "pw"},
        Line{{"--print=alice", "--stdin"}, O::update, "--print=alice", "--stdin"},
        Line{{"--print=alice", "--stdin", "--"}, O::print, "(none)", "alice", Method::des, 0, true},
        Line{{"--print=alice", "--stdin", "pw"}, O::usage},
        Line{{"--print=alice", "--print=bob", "--"}, O::usage},
        Line{{"--print=alice", "-c", "--"}, O::usage},
        Line{{"--print=alice", "--quiet", "--"}, O::usage},
        Line{{"--print=alice", "--verify", "--"}, O::usage},
        Line{{"--print=alice", "--batch", "--"}, O::usage}, Line{{"--print"}, O::usage},
        Line{{"--print", "alice", "x"}, O::usage}));

// Here the operand is the file, and the options tried beside it are refused. With two words even
// -- is an ordinary file name; with three it ends the options, so --list=pw after it becomes the
// file and x the name.
INSTANTIATE_TEST_SUITE_P(
    List, OperationLines,
    ::testing::Values(Line{{"--list=pw"}, O::list, "pw"}, Line{{"--list="}, O::list, ""},
                      // After "--" it is a word, and two words are an update.
                      Line{{"--", "--list=pw"}, O::update, "--", "--list=pw"},
                      Line{{"--quiet", "--", "--list=pw"}, O::usage},
                      Line{{"--", "--list=pw", "x"}, O::update, "--list=pw", "x"},
                      Line{{"--list", "pw"}, O::update, "--list", "pw"},
                      Line{{"--list", "pw", "x"}, O::usage},
                      Line{{"--list=pw", "--quiet", "--"}, O::usage},
                      Line{{"--list=pw", "--method=md5", "--"}, O::usage},
                      Line{{"--list=pw", "--stdin", "--"}, O::usage},
                      Line{{"--list=pw", "--print=alice", "--"}, O::usage},
                      Line{{"--list=pw", "--list=pw", "--"}, O::usage},
                      Line{{"--list=pw", "pw"}, O::update, "--list=pw", "pw"}));

// These take a file and a user as separate words, so --lock pw is an update of a file called
// --lock. Only --quiet is accepted beside them in these rows, and =alice is refused.
INSTANTIATE_TEST_SUITE_P(
    Lock, OperationLines,
    ::testing::Values(Line{{"--lock", "pw", "alice"}, O::lock, "pw", "alice"},
                      Line{{"--unlock", "--quiet", "pw", "alice"}, O::unlock, "pw", "alice"},
                      Line{{"--lock", "pw"}, O::update, "--lock", "pw"},
                      Line{{"--lock", "--unlock", "pw", "alice"}, O::usage},
                      Line{{"--lock", "--delete", "pw", "alice"}, O::usage},
                      Line{{"--lock", "--verify", "pw", "alice"}, O::usage},
                      Line{{"--lock", "-c", "pw", "alice"}, O::usage},
                      Line{{"--lock", "--stdin", "pw", "alice"}, O::usage},
                      Line{{"--unlock", "--method=md5", "pw", "alice"}, O::usage},
                      Line{{"--lock", "--lock", "pw", "alice"}, O::usage},
                      Line{{"--lock=alice", "pw", "x"}, O::usage},
                      Line{{"--lock", "--list=pw", "--"}, O::usage}));

// Without --method the expected method is yescrypt, not the des of the other rows, and --cost=3
// alone keeps it. A single --quiet makes two words and thus an update, until -- adds a third.
INSTANTIATE_TEST_SUITE_P(
    Check, OperationLines,
    ::testing::Values(
        Line{{"--check=pw"}, O::check, "pw", "(none)", Method::yescrypt},
        Line{{"--check=pw", "--quiet"}, O::update, "--check=pw", "--quiet"},
        Line{{"--check=pw", "--quiet", "--"}, O::check, "pw", "(none)", Method::yescrypt},
        Line{{"--check=pw", "--cost=3", "--"}, O::check, "pw", "(none)", Method::yescrypt, 3},
        Line{{"--method=sha512", "--cost=9000", "--check=pw"},
             O::check,
             "pw",
             "(none)",
             Method::sha512,
             9000},
        Line{{"--check=pw", "--stdin", "--"}, O::usage}, Line{{"--check=pw", "-c", "--"}, O::usage},
        Line{{"--check=pw", "--verify", "--"}, O::usage},
        Line{{"--check=pw", "--list=pw", "--"}, O::usage},
        Line{{"--check=pw", "--lock", "--"}, O::usage}));

// The flag is valid only together with --batch, in either order. Method and cost are refused
// beside it, while -c and --quiet are accepted, and a list named - is passed on unchanged.
INSTANTIATE_TEST_SUITE_P(
    Hashed, OperationLines,
    ::testing::Values(Line{{"--batch", "--hashed", "pw", "list"}, O::batch, "pw", "list"},
                      Line{
                          {"--hashed", "--batch", "-c", "--quiet", "pw", "-"}, O::batch, "pw", "-"},
                      Line{{"--hashed", "pw", "alice"}, O::usage},
                      Line{{"--hashed", "-c", "pw", "alice"}, O::usage},
                      Line{{"--verify", "--hashed", "pw", "alice"}, O::usage},
                      Line{{"--batch", "--hashed", "--method=md5", "pw", "list"}, O::usage},
                      Line{{"--batch", "--hashed", "--cost=5", "pw", "list"}, O::usage},
                      Line{{"--batch", "--hashed", "--hashed", "pw", "list"}, O::usage},
                      Line{{"--print=alice", "--hashed", "--"}, O::usage}));

// The flag needs --verify, and it is what allows a method and cost there, with yescrypt as the
// default. So --verify --method=yescrypt is usage although it names that same default.
INSTANTIATE_TEST_SUITE_P(
    Rehash, OperationLines,
    ::testing::Values(
        Line{{"--verify", "--rehash", "pw", "alice"}, O::verify, "pw", "alice", Method::yescrypt},
        Line{{"--rehash", "--verify", "--stdin", "--method=bcrypt", "--cost=12", "pw", "alice"},
             O::verify,
             "pw",
             "alice",
             Method::bcrypt,
             12,
             true},
        Line{{"--verify", "--rehash", "--cost=7", "pw", "alice"},
             O::verify,
             "pw",
             "alice",
             Method::yescrypt,
             7},
        Line{{"--rehash", "pw", "alice"}, O::usage},
        Line{{"--rehash", "--delete", "pw", "alice"}, O::usage},
        Line{{"--verify", "--rehash", "-c", "pw", "alice"}, O::usage},
        Line{{"--verify", "--rehash", "--rehash", "pw", "alice"}, O::usage},
        // --verify alone still takes no method.
        Line{{"--verify", "--method=yescrypt", "pw", "alice"}, O::usage}));

// Both lines parse as a verify, so only this flag tells them apart.
TEST(OperationLines, RehashIsSaid) {
    EXPECT_TRUE(parse({"--verify", "--rehash", "pw", "alice"}).rehash);
    EXPECT_FALSE(parse({"--verify", "--stdin", "pw", "alice"}).rehash);
}

TEST(OperationLines, HashedIsSaid) {
    EXPECT_TRUE(parse({"--batch", "--hashed", "pw", "list"}).hashed);
    EXPECT_FALSE(parse({"--batch", "pw", "list"}).hashed);
}

// The default and an explicit --method=yescrypt give the same method, so this flag alone shows
// which it was. Giving only a cost does not count as giving a method.
TEST(OperationLines, CheckKnowsWhetherAMethodWasGiven) {
    EXPECT_FALSE(parse({"--check=pw"}).method_given);
    EXPECT_FALSE(parse({"--check=pw", "--cost=5", "--"}).method_given);
    EXPECT_TRUE(parse({"--check=pw", "--method=yescrypt", "--"}).method_given);
}

}  // namespace
}  // namespace quillet
