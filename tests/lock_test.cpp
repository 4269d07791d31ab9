// --lock and --unlock: every entry of a user made to match no password, and
// back again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

// Drives --lock and --unlock over small password files and compares exit status, messages and the
// resulting text with what is expected. Each table row goes through one parameterized test in its
// own scratch directory, with alice as the user. Two further tests run several commands on one
// file, so their order matters: the entry is locked before its password is shown to fail, and
// unlocked before it is shown to work. The two hashes are shared by the rows and those tests.
const std::string H1 = crypt_of("one", "$6$abcdefgh");
const std::string H2 = crypt_of("two", "ab");

struct LockRun {
    const char* name;
    const char* operation;  // "--lock" or "--unlock"
    std::string before;
    std::string after;  // "=": the file as it was, not written at all
    std::string out;
    int status = 0;
    bool no_entry = false;  // fails as the user's only line has no ':'
};

// GoogleTest finds this by its name and argument type, and prints the row's name instead of the
// raw bytes of the struct.
void PrintTo(const LockRun& c, std::ostream* os) {
    *os << c.name;
}

class Lock : public ::testing::TestWithParam<LockRun> {};

TEST_P(Lock, ChangesEveryEntryOfTheUserOrNothing) {
    const LockRun& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, c.before);
    const FileSnapshot before(pw);
    Outcome r = run_script({c.operation, pw, "alice"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.status == 0) {
        EXPECT_EQ(r.err, "");
    } else if (c.no_entry) {
        EXPECT_EQ(r.err, "The line of user alice in passwd file " + pw +
                             " has no ':': it is not an entry.\n");
    } else {
        EXPECT_EQ(r.err, "User alice not found in passwd file " + pw + ".\n");
    }
    if (c.after == "=") {
        EXPECT_TRUE(before.untouched());  // not even written again
    } else {
        EXPECT_EQ(read_file(pw), c.after);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

const std::string LOCKING = "Locking user alice\n";
const std::string UNLOCKING = "Unlocking user alice\n";
// This message and the next go with status 0 and an unwritten file: finding nothing to change is
// not an error.
const std::string ALREADY = "User alice is already locked.\n";
const std::string NOT_LOCKED = "User alice is not locked.\n";

INSTANTIATE_TEST_SUITE_P(
    Entries, Lock,
    ::testing::Values(
        LockRun{"LockOne", "--lock", "# c\nalice:" + H1 + "\nbob:" + H2 + "\n",
                "# c\nalice:!" + H1 + "\nbob:" + H2 + "\n", LOCKING},
        LockRun{"LockEveryDuplicateKeepingTheirFields", "--lock",
                "alice:" + H1 + "\nbob:x\nalice:" + H2 + ":extra:x\n",
                "alice:!" + H1 + "\nbob:x\nalice:!" + H2 + ":extra:x\n", LOCKING},
        LockRun{"LockOnlyWhatIsNotLocked", "--lock", "alice:!" + H1 + "\nalice:" + H2 + "\n",
                "alice:!" + H1 + "\nalice:!" + H2 + "\n", LOCKING},
        LockRun{"LockEmptyHash", "--lock", "alice:\n", "alice:!\n", LOCKING},
        LockRun{"LockKeepsLineEnds", "--lock", "alice:" + H1 + "\r\nbob:x\nalice:" + H2,
                "alice:!" + H1 + "\r\nbob:x\nalice:!" + H2 + "\n", LOCKING},
        LockRun{"LockAgain", "--lock", "alice:!" + H1 + "\n", "=", ALREADY},
        LockRun{"LockStar", "--lock", "alice:*\nalice:!" + H2 + "\n", "=", ALREADY},
        LockRun{"LockNoHashField", "--lock", "alice\n", "=", "", 1, true},
        LockRun{"UnlockNoHashField", "--unlock", "bob:!x\nalice\n", "=", "", 1, true},
        LockRun{"LockTheEntryBesideALineWithoutHashField", "--lock", "alice\nalice:" + H1 + "\n",
                "alice\nalice:!" + H1 + "\n", LOCKING},
        LockRun{"UnlockOne", "--unlock", "alice:!" + H1 + "\nbob:!" + H2 + "\n",
                "alice:" + H1 + "\nbob:!" + H2 + "\n", UNLOCKING},
        LockRun{"UnlockEveryDuplicate", "--unlock", "alice:!" + H1 + "\nalice:!" + H2 + "\n",
                "alice:" + H1 + "\nalice:" + H2 + "\n", UNLOCKING},
        LockRun{"UnlockTakesOneBang", "--unlock", "alice:!!" + H1 + "\n", "alice:!" + H1 + "\n",
                UNLOCKING},
        LockRun{"UnlockAgain", "--unlock", "alice:" + H1 + "\n", "=", NOT_LOCKED},
        LockRun{"UnlockLeavesStar", "--unlock", "alice:*\n", "=", NOT_LOCKED},
        LockRun{"LockMissing", "--lock", "#alice:x\nalice2:x\n alice:x\n", "=", "", 1},
        LockRun{"UnlockMissing", "--unlock", "bob:!x\n", "=", "", 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LockRuns, ALockedEntryMatchesNoPasswordUntilUnlocked) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:" + H1 + "\nbob:" + H2 + "\n");
    ASSERT_EQ(run_script({"--lock", pw, "alice"}, "").status, 0);
    const std::string locked = hash_of(read_file(pw), "alice");
    EXPECT_EQ(locked, "!" + H1);
    EXPECT_FALSE(verifies(locked, "one"));  // libcrypt's crypt_r, as the readers call it
    // Hashing the right password with the locked text as its setting must not give that text back,
    // which is how a match is decided.
    EXPECT_NE(crypt_of("one", locked), locked);
    Outcome r = run_script({"--verify", "--stdin", pw, "alice"}, "one\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Password for user alice is wrong.\n");
    EXPECT_EQ(run_script({"--verify", "--stdin", pw, "bob"}, "two\n").status, 0);

    ASSERT_EQ(run_script({"--unlock", pw, "alice"}, "").status, 0);
    EXPECT_TRUE(verifies(hash_of(read_file(pw), "alice"), "one"));
    EXPECT_EQ(run_script({"--verify", "--stdin", pw, "alice"}, "one\n").status, 0);
}

TEST(LockRuns, QuietSaysNothing) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:" + H1 + "\n");
    // Each step, and the entry after it: the changes are made, silently.
    const std::pair<const char*, std::string> steps[] = {
        {"--lock", "!"}, {"--lock", "!"}, {"--unlock", ""}, {"--unlock", ""}};
    for (const auto& [op, mark] : steps) {
        Outcome r = run_script({op, "--quiet", pw, "alice"}, "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(pw), "alice:" + mark + H1 + "\n") << op;
    }
}

// With too few descriptors allowed, a run where there is no journal says
// which step could not get one, never that a journal could not be read. The
// limit is tried from what lets no file be opened up to what the run needs:
// the descriptors a run inherits are not the test's to count.
TEST(LockRuns, OutOfDescriptorsTellsTheStepThatNeededOne) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' checks fail themselves without descriptors to open";
#endif
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:" + H1 + "\n");
    bool failed = false;
    for (int most = 3; most <= 12 && read_file(pw) == "alice:" + H1 + "\n"; ++most) {
        Options options = inside(dir.path());
        options.prefix = {"prlimit", "--nofile=" + std::to_string(most), "--"};
        Outcome r = run_script({"--lock", pw, "alice"}, "", options);
        if (r.status == 127) {
            continue;  // too few for the loader even to open libcrypt
        }
        EXPECT_EQ(r.err.find("journal"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(r.status == 0 ? "" : "Too many open files"), std::string::npos);
        failed = failed || r.status != 0;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(read_file(pw), "alice:!" + H1 + "\n");  // locked once there were enough
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

}  // namespace
}  // namespace quillet::testing
