// --check=FILE: every finding on a file that holds one of each, with and
// without a wanted method and cost, the summary and the statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

// The findings of the fixture (kit_fixture.cpp) that every audit reports.
const std::string ALWAYS_3_TO_5 =
    "Line 3: user des: legacy method des.\n"
    "Line 4: user md5: legacy method md5.\n"
    "Line 5: user sha256: legacy method sha256.\n"  // as crypt_checksalt says
    "Line 5: user sha256: sha256 at cost 1000 is too cheap.\n";
const std::string ALWAYS_7 = "Line 7: user bcrypt: bcrypt at cost 4 is too cheap.\n";
const std::string ALWAYS_10 = "Line 10: user yescrypt3: yescrypt at cost 3 is too cheap.\n";
const std::string ALWAYS_13_TO_15 =
    "Line 13: user bad: malformed hash.\n"
    "Line 14: user sha512: listed again (first on line 6).\n"
    "Line 15: user nocolon: no ':' in the line.\n";
const std::string ALWAYS_17 = "Line 17: user empty: malformed hash.\n";

struct Audit {
    const char* name;
    // The words that follow --check=FILE on the command line. An empty list runs the audit with
    // --check alone.
    std::vector<std::string> options;
    // The whole standard output, compared byte for byte, so the order of the findings counts as
    // well as their text.
    std::string out;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const Audit& a, std::ostream* os) {
    *os << a.name;
}

class Check : public ::testing::TestWithParam<Audit> {};

TEST_P(Check, ReportsEveryFindingInFileOrderAndChangesNothing) {
    const Audit& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, audit_fixture());
    // Taken after the file is written and before the run, so that the later comparison covers just
    // what the run did.
    const FileSnapshot before(pw);
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "--check=" + pw);
    // The count includes --check itself, so this applies to a case with one option, such as
    // --quiet. With no option there is one word, and with two or more there are at least three, so
    // those need no "--".
    if (args.size() == 2) {
        args.push_back("--");  // two words would be an update
    }
    Outcome r = run_script(args, "", inside(dir.path()));
    // Every audit expects 2, since the fixture has findings whatever is wanted. Findings belong on
    // standard output, so standard error must stay empty.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(before.untouched());
    // The audit must leave nothing beside the password file, such as a lock or a temporary copy.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, Check,
    ::testing::Values(
        Audit{"Plain",
              {},
              ALWAYS_3_TO_5 + ALWAYS_7 + ALWAYS_10 + ALWAYS_13_TO_15 + ALWAYS_17 +
                  "9 of 15 entries need attention.\n"},
        Audit{"Quiet",
              {"--quiet"},
              ALWAYS_3_TO_5 + ALWAYS_7 + ALWAYS_10 + ALWAYS_13_TO_15 + ALWAYS_17},
        Audit{"WantedMethod",
              {"--method=yescrypt"},
              "Line 3: user des: legacy method des.\n"
              "Line 3: user des: method des, not yescrypt.\n"
              "Line 4: user md5: legacy method md5.\n"
              "Line 4: user md5: method md5, not yescrypt.\n"
              "Line 5: user sha256: legacy method sha256.\n"
              "Line 5: user sha256: sha256 at cost 1000 is too cheap.\n"
              "Line 5: user sha256: method sha256, not yescrypt.\n"
              "Line 6: user sha512: method sha512, not yescrypt.\n"
              "Line 7: user bcrypt: bcrypt at cost 4 is too cheap.\n"
              "Line 7: user bcrypt: method bcrypt, not yescrypt.\n"
              "Line 8: user bcrypt12: method bcrypt, not yescrypt.\n" +
                  ALWAYS_10 + ALWAYS_13_TO_15.substr(0, ALWAYS_13_TO_15.find("Line 15")) +
                  "Line 14: user sha512: method sha512, not yescrypt.\n"
                  "Line 15: user nocolon: no ':' in the line.\n" +
                  ALWAYS_17 + "11 of 15 entries need attention.\n"},
        Audit{"WantedCostOfTheDefaultMethod",
              {"--cost=6"},
              ALWAYS_3_TO_5 + ALWAYS_7 + "Line 9: user yescrypt: cost 5, below 6.\n" + ALWAYS_10 +
                  "Line 10: user yescrypt3: cost 3, below 6.\n" + ALWAYS_13_TO_15 +
                  "Line 16: user odd\\x09name\\x5cx\\x01\\xff: cost 5, below 6.\n" + ALWAYS_17 +
                  "11 of 15 entries need attention.\n"},
        Audit{"WantedMethodAndCost",
              {"--method=bcrypt", "--cost=12", "--quiet"},
              "Line 3: user des: legacy method des.\n"
              "Line 3: user des: method des, not bcrypt.\n"
              "Line 4: user md5: legacy method md5.\n"
              "Line 4: user md5: method md5, not bcrypt.\n"
              "Line 5: user sha256: legacy method sha256.\n"
              "Line 5: user sha256: sha256 at cost 1000 is too cheap.\n"
              "Line 5: user sha256: method sha256, not bcrypt.\n"
              "Line 6: user sha512: method sha512, not bcrypt.\n"
              "Line 7: user bcrypt: bcrypt at cost 4 is too cheap.\n"
              "Line 7: user bcrypt: cost 4, below 12.\n"
              "Line 9: user yescrypt: method yescrypt, not bcrypt.\n"
              "Line 10: user yescrypt3: yescrypt at cost 3 is too cheap.\n"
              "Line 10: user yescrypt3: method yescrypt, not bcrypt.\n"
              "Line 13: user bad: malformed hash.\n"
              "Line 14: user sha512: listed again (first on line 6).\n"
              "Line 14: user sha512: method sha512, not bcrypt.\n"
              "Line 15: user nocolon: no ':' in the line.\n"
              "Line 16: user odd\\x09name\\x5cx\\x01\\xff: method yescrypt, not bcrypt.\n" +
                  ALWAYS_17}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CheckRuns, AFileWithoutFindingsIsFine) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "# ok\n\na:" + crypt_of("pw", "$6$abcdefgh") + "\nb:!" + crypt_of("pw", "ab") +
                       "\nc:*\nd:" + yescrypt_of_pw(5) +
                       "\ne:" + crypt_of("pw", "$2b$10$abcdefghijklmnopqrstuu") + "\n");
    Outcome r = run_script({"--check=" + pw}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "All 5 entries are fine.\n");
    // --quiet drops the summary, so a file without findings prints nothing and the status alone
    // carries the result.
    r = run_script({"--check=" + pw, "--quiet", "--"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The same file, wanting yescrypt at cost 5: a, b's method is no finding
    // (b is locked), d is right, a and e are not.
    r = run_script({"--check=" + pw, "--method=yescrypt", "--cost=5"}, "");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out,
              "Line 3: user a: method sha512, not yescrypt.\n"
              "Line 7: user e: method bcrypt, not yescrypt.\n"
              "2 of 5 entries need attention.\n");
}

// A hash that costs more to check than quillet makes one cost is a finding;
// up to that cost, none. "" for none.
struct Costly {
    const char* name;
    // Everything after "u:", including a leading ! for a locked entry.
    std::string hash;
    std::string finding;
};

void PrintTo(const Costly& c, std::ostream* os) {
    *os << c.name;
}

class CheckCost : public ::testing::TestWithParam<Costly> {};

TEST_P(CheckCost, TellsAHashThatCostsMoreThanQuilletMakes) {
    const Costly& c = GetParam();
    ScratchDir dir;
    write_file(dir / "pw", "u:" + c.hash + "\n");
    Outcome r = run_script({"--check=" + dir / "pw"}, "");
    EXPECT_EQ(r.err, "");
    if (c.finding.empty()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "The 1 entry is fine.\n");
    } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "Line 1: user u: " + c.finding + ".\n1 of 1 entries need attention.\n");
    }
}

// One step of bcrypt cost doubles the work, so 17 is 2 times 16, and 31 is 15 steps up: 2 to the
// 15th, or 32768. In the yescrypt settings the letter after j does the same: F to J is four steps,
// hence 16 times. The comparison is of total work, so jET// passes: its extra time is outweighed
// by half the memory.
INSTANTIATE_TEST_SUITE_P(
    Hashes, CheckCost,
    ::testing::Values(
        Costly{"BcryptAtTheMostCost", "$2b$16" + BCRYPT_REST, ""},
        Costly{"BcryptAbove", "$2a$17" + BCRYPT_REST,
               "bcrypt cost 17 is above 16: each check costs 2 times as much as at 16"},
        Costly{"BcryptAtItsHighestCost", "$2b$31" + BCRYPT_REST,
               "bcrypt cost 31 is above 16: each check costs 32768 times as much as at 16"},
        Costly{"LockedIsNoFinding", "!$2b$31" + BCRYPT_REST, ""},
        Costly{"YescryptAtTheMostCost", "$y$jFT" + YESCRYPT_REST, ""},
        Costly{"YescryptOf16GiB", "$y$jJT" + YESCRYPT_REST,
               "yescrypt cost jJT is above 11: each check costs 16 times as much as at 11"},
        Costly{"YescryptLanesCostNoMore", "$y$jFT.." + YESCRYPT_REST, ""},
        Costly{"YescryptMoreTime", "$y$jFT/." + YESCRYPT_REST,
               "yescrypt cost jFT/. is above 11: each check costs 1.3 times as much as at 11"},
        Costly{"YescryptHalfTheMemoryMoreTime", "$y$jET//" + YESCRYPT_REST, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A file of many entries, the repeats far from their first lines: each is
// told with the right first line, however the names are kept; the first line
// may be long (cut, its name counted), end in CR LF, or be locked.
TEST(CheckRuns, RepeatsFarApartInALargeFileAreFound) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string good = yescrypt_of_pw(5);
    constexpr int ENTRIES = 200000;
    // The 5000 bytes push the first line over the limit of 4096, so its hash is not checked, but
    // its name must still be remembered for the repeat. The CR at the end of the second line must
    // not make its hash malformed.
    std::string content = "long:" + std::string(5000, 'x') + "\ncrlf:" + good + "\r\n";
    for (int i = 0; i < ENTRIES; ++i) {
        // A comment line goes before every thousandth user, so user i is on line i + i / 1000 + 4:
        // u7 on 11, u123456 on 123456 + 123 + 4 = 123583. The parentheses around the conditional
        // matter: without them the user's line would become part of its last branch, and u0, u1000
        // and so on would be missing.
        content += (i % 1000 == 0 ? "# block\n" : "") + ("u" + std::to_string(i) + ":*\n");
    }
    const int last = 2 + ENTRIES + ENTRIES / 1000;  // the number of the last line so far
    // The fourth added line, u123457x, merely begins like an earlier name and must not be
    // reported, which is why at(4) is absent from the expected output.
    content += "u123456:" + good + "\nlong:" + good + "\ncrlf:" + good + "\nu123457x:" + good +
               "\nu7:" + good + "\n";
    write_file(pw, content);
    const Outcome r = run_script({"--check=" + pw}, "");
    EXPECT_EQ(r.status, 2) << r.err;
    auto at = [&](int n) { return "Line " + std::to_string(last + n) + ": user "; };
    // The total is the 200000 users, the two lines before them and the five after; the block
    // comments are left out. The five entries in need of attention are the long first line and
    // four repeats.
    EXPECT_EQ(r.out, "Line 1: user long: line longer than 4096 bytes, not checked.\n" + at(1) +
                         "u123456: listed again (first on line 123583).\n" + at(2) +
                         "long: listed again (first on line 1).\n" + at(3) +
                         "crlf: listed again (first on line 2).\n" + at(5) +
                         "u7: listed again (first on line 11).\n"
                         "5 of " + std::to_string(ENTRIES + 7) + " entries need attention.\n");
}

// No entries at all is a success, not an error, and a single entry has its own wording in the
// summary.
TEST(CheckRuns, AnEmptyFileAndOneEntryAreFine) {
    ScratchDir dir;
    write_file(dir / "pw", "# nothing\n");
    Outcome r = run_script({"--check=" + dir / "pw"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "All 0 entries are fine.\n");
    write_file(dir / "pw", "# one\na:" + yescrypt_of_pw(5) + "\n");
    r = run_script({"--check=" + dir / "pw"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "The 1 entry is fine.\n");
}

TEST(CheckRuns, AFileThatCannotBeReadIsAFailure) {
    ScratchDir dir;
    Outcome r = run_script({"--check=" + dir / "none"}, "");
    // Status 1 means that the audit could not be done, as distinct from 2 for an audit with
    // findings.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not open passwd file " + dir / "none" +
                         " for reading: No such file or directory\n");
    // On Linux a directory can be opened for reading and fails when it is read, so the error may
    // arise at a later step than for a missing file. The test asks for some message without fixing
    // its words.
    const std::string sub = make_dir(dir, "sub");
    r = run_script({"--check=" + sub}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}

}  // namespace
}  // namespace quillet::testing
