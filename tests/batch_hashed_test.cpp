// --batch --hashed: lists of ready hashes, each method taken as given, a
// malformed one, or one that costs more to check than quillet makes a hash
// cost, refused before anything changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

// One hash for a list. The suite of accepted hashes leaves `reason` unused; the suite of refused
// ones expects it after the line number in the message.
struct Given {
    const char* name;
    std::string hash;
    // The default fits text that is no hash at all; the cases refused for their cost give their
    // own.
    std::string reason = "not a hash of des, md5, sha256, sha512, bcrypt or yescrypt.";
};

// googletest finds this overload by the argument's type and prints the case's name with a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const Given& g, std::ostream* os) {
    *os << g.name;
}

class Hashed : public ::testing::TestWithParam<Given> {};

// The list mixes a comment, a CRLF ending and an empty line with the entries. The CR must not
// become part of bob's hash, carol is not listed and keeps her entry, and dave is new and goes to
// the end.
TEST_P(Hashed, TakesTheHashAsGivenInAnUpdateAndACreate) {
    const Given& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "# staff\nbob:old\ncarol:old\n");
    write_file(dir / "list", "# ready\nbob:" + c.hash + "\r\n\ndave:" + c.hash + "\n");
    Outcome r = run_script({"--batch", "--hashed", pw, dir / "list"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Changing password for user bob\nAdding user dave\n");
    EXPECT_EQ(read_file(pw), "# staff\nbob:" + c.hash + "\ncarol:old\ndave:" + c.hash + "\n");

    // The same file again, now with -c and the list on standard input: the entries of the first
    // run must be gone, and the message is the one for a new file.
    r = run_script({"--batch", "--hashed", "-c", pw, "-"}, "erin:" + c.hash + "\n",
                   inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Adding password for erin.\n");
    EXPECT_EQ(read_file(pw), "erin:" + c.hash + "\n");
    // No temporary file may be left beside the list and the password file.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "pw"}));
}

// Used whole, behind one '!' as a locked entry, and in cut or altered forms among the malformed
// hashes.
const std::string SHA512 = crypt_of("pw", "$6$abcdefgh");

// The cases reach up to the limits: bcrypt at cost 16 is still taken, while 17 is refused in the
// list further down. One '!' in front of a hash is accepted and must be kept in the file.
INSTANTIATE_TEST_SUITE_P(
    Methods, Hashed,
    ::testing::Values(
        Given{"Des", crypt_of("pw", "ab")}, Given{"Md5", crypt_of("pw", "$1$abcdefgh")},
        Given{"Sha256", crypt_of("pw", "$5$rounds=1000$abcdefgh")}, Given{"Sha512", SHA512},
        Given{"Sha512Rounds", crypt_of("pw", "$6$rounds=20000$abcdefgh")},
        Given{"Bcrypt", crypt_of("pw", "$2b$04$abcdefghijklmnopqrstuu")},
        Given{"Bcrypt2y", crypt_of("pw", "$2y$05$abcdefghijklmnopqrstuu")},
        Given{"Yescrypt", yescrypt_of_pw(5)}, Given{"YescryptCheap", yescrypt_of_pw(1)},
        Given{"LockedSha512", "!" + SHA512}, Given{"LockedDes", "!" + crypt_of("pw", "ab")},
        Given{"BcryptAtTheMostCost", "$2b$16" + BCRYPT_REST},
        Given{"YescryptAtTheMostCost", "$y$jFT" + YESCRYPT_REST},
        Given{"YescryptLanesCostNoMore", "$y$jFT.." + YESCRYPT_REST},
        Given{"YescryptHalfTheMemoryMoreTime", "$y$jET//" + YESCRYPT_REST}),
    [](const auto& p) { return std::string(p.param.name); });

class NotAHash : public ::testing::TestWithParam<Given> {};

TEST_P(NotAHash, EndsTheRunBeforeAnyChange) {
    const Given& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "bob:old\n");
    const FileSnapshot before(pw);
    write_file(dir / "list", "carol:" + SHA512 + "\n# two\ndave:" + c.hash + "\n");
    // Both runs use the same file, since neither may change it. With -c a run that got further
    // would have replaced bob's entry, so the snapshot covers that too.
    for (const bool create : {false, true}) {
        std::vector<std::string> args{"--batch", "--hashed"};
        if (create) {
            args.push_back("-c");
        }
        args.insert(args.end(), {pw, dir / "list"});
        Outcome r = run_script(args, "", inside(dir.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The / binds tighter than the +, so the list's path is built first and then set into the
        // message.
        EXPECT_EQ(r.err, "Line 3 of " + dir / "list" + ": " + c.reason + "\n");
    }
    EXPECT_TRUE(before.untouched());
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "pw"}));
}

// Each bcrypt step doubles the work, so above 16 the factor is 2 to the difference: 17 gives 2, 20
// gives 16 and 31 gives 32768. A lock in front does not exempt a hash from the limit. DesOfTwelve
// loses one of its 13 characters, while DesOutsideTheAlphabet has all 13 but wrong ones.
// BcryptCostOutOfRange drops the seven characters "$2b$04$" and puts cost 99 in their place;
// Sha512RoundsOutOfRange joins a good digest to a count below the least of 1000.
INSTANTIATE_TEST_SUITE_P(
    Malformed, NotAHash,
    ::testing::Values(Given{"Password", "Correct horse"}, Given{"Empty", ""}, Given{"Star", "*"},
                      Given{"Bang", "!"}, Given{"TwoLocks", "!!" + SHA512},
                      Given{"DesOfTwelve", crypt_of("pw", "ab").substr(1)},
                      Given{"DesOutsideTheAlphabet", "ab$%&()=?+-_~"},
                      Given{"Sha512Cut", SHA512.substr(0, SHA512.size() - 1)},
                      Given{"Sha512SaltOnly", "$6$abcdefgh$"},
                      Given{"Sha512RoundsOutOfRange",
                            "$6$rounds=999$abcdefgh$" + SHA512.substr(SHA512.rfind('$') + 1)},
                      Given{"BcryptCostOutOfRange",
                            "$2b$99$" + crypt_of("pw", "$2b$04$abcdefghijklmnopqrstuu").substr(7)},
                      Given{"YescryptCut", yescrypt_of_pw(5).substr(0, 20)},
                      Given{"UnknownMethod",
                            "$7$CU..../....abcdefgh$abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG"},
                      Given{"BcryptAboveTheMostCost", "$2b$17" + BCRYPT_REST,
                            "bcrypt cost 17 is above 16: each check costs 2 times as much as at "
                            "16."},
                      Given{"BcryptAtItsHighestCost", "$2y$31" + BCRYPT_REST,
                            "bcrypt cost 31 is above 16: each check costs 32768 times as much as "
                            "at 16."},
                      Given{"LockedBcryptAboveTheMostCost", "!$2b$20" + BCRYPT_REST,
                            "bcrypt cost 20 is above 16: each check costs 16 times as much as at "
                            "16."},
                      Given{"YescryptOf16GiB", "$y$jJT" + YESCRYPT_REST,
                            "yescrypt cost jJT is above 11: each check costs 16 times as much as "
                            "at 11."},
                      Given{"YescryptWiderBlocks", "$y$jFU" + YESCRYPT_REST,
                            "yescrypt cost jFU is above 11: each check costs 1.1 times as much as "
                            "at 11."},
                      Given{"YescryptMoreTime", "$y$jFT/6" + YESCRYPT_REST,
                            "yescrypt cost jFT/6 is above 11: each check costs 6.8 times as much "
                            "as at 11."}),
    [](const auto& p) { return std::string(p.param.name); });

// A list of plain passwords given by mistake: the message names the line and the input but does
// not repeat the text "secret".
TEST(HashedRuns, NameTheStandardInputInTheirMessage) {
    ScratchDir dir;
    write_file(dir / "pw", "bob:old\n");
    Outcome r = run_script({"--batch", "--hashed", dir / "pw", "-"}, "bob:secret\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Line 1 of standard input: not a hash of des, md5, sha256, sha512, bcrypt or "
              "yescrypt.\n");
    EXPECT_EQ(read_file(dir / "pw"), "bob:old\n");
}

}  // namespace
}  // namespace quillet::testing
