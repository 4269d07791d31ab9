// --verify --rehash: a right password hashed anew when the entry is of
// another method or a lower cost than wanted; nothing else changes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "password/stored_hash.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

// Runs the program on small password files in scratch directories and compares exit status, output
// and the bytes left in the file. A table of Rehash cases feeds one parameterized test, where an
// empty method means that the file must stay as it was. The separate tests take what does not fit
// the table, such as a terminal, a password the new method refuses or an update in between. The
// text of a new hash cannot be foretold, so it is read back out of the file and checked against
// the password.
struct Rehash {
    const char* name;
    std::string stored;  // alice's hash of `password`
    // Go before the file and the user on the command line; empty leaves the program its default
    // method and cost.
    std::vector<std::string> options;
    std::string password = "pw";
    std::optional<Method> method = std::nullopt;  // the new hash's; none: no rehash
    // Compared with the cost read back from the new hash; 0 skips that comparison.
    unsigned long cost = 0;
};

// GoogleTest finds this by argument-dependent lookup and shows a case by its name instead of
// dumping the bytes of the struct.
void PrintTo(const Rehash& c, std::ostream* os) {
    *os << c.name;
}

// 28 characters, of which a DES hash uses only the first 8 ("correct "): a password cut short on
// its way would still pass the check against a DES entry.
const std::string LONG = "correct horse battery staple";

class Rehashes : public ::testing::TestWithParam<Rehash> {};

// Two runs with the same arguments: the first may rehash, the second must find the entry as wanted
// and leave it alone. A case without a method ends after the first.
TEST_P(Rehashes, ReplaceOnlyTheFirstEntryWithTheNewHashOfTheSamePassword) {
    const Rehash& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string rest = "# staff\nbob:" + crypt_of("b", "ab") + "\n";
    // A duplicate with another password: the first entry decides the check, and this one has to
    // come through unchanged.
    const std::string second = "alice:" + crypt_of("other", "ab") + "\n";
    const std::string content = rest + "alice:" + c.stored + "\n" + second;
    write_file(pw, content);
    std::vector<std::string> args{"--verify", "--rehash", "--stdin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {pw, "alice"});
    Outcome r = run_script(args, c.password + "\n", inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string correct = "Password for user alice is correct.\n";
    if (!c.method) {
        EXPECT_EQ(r.out, correct);
        EXPECT_EQ(read_file(pw), content);
        return;
    }
    EXPECT_EQ(r.out,
              correct + "Rehashed the entry of user alice with " + info(*c.method).name + ".\n");
    const std::string after = read_file(pw);
    const std::string hash = hash_of(after, "alice");
    // Rebuilds the whole file around the hash just read, so a changed byte in the comment, in
    // bob's entry or in the duplicate fails here.
    EXPECT_EQ(after, rest + "alice:" + hash + "\n" + second);
    EXPECT_TRUE(verifies(hash, c.password)) << hash;
    const StoredHash read = read_stored_hash(hash);
    EXPECT_EQ(read.method, c.method);
    EXPECT_TRUE(read.well_formed);
    if (c.cost != 0) {
        EXPECT_EQ(read.cost, c.cost);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
    // Right now, the next login changes nothing.
    r = run_script(args, c.password + "\n", inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, correct);
    EXPECT_EQ(read_file(pw), after);
}

TEST(RehashRuns, KeepTheLineEndOfTheEntry) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // The carriage return is part of the line end, not of the hash: the password must match in
    // spite of it, and the new hash must go in before it.
    write_file(pw, "alice:" + crypt_of("pw", "ab") + "\r\nbob:x\r\n");
    Outcome r = run_script({"--verify", "--rehash", "--stdin", pw, "alice"}, "pw\n",
                           inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string after = read_file(pw);
    const std::string hash = hash_of(after, "alice");
    EXPECT_EQ(after, "alice:" + hash + "\r\nbob:x\r\n");
    EXPECT_TRUE(hash.starts_with("$y$")) << hash;
}

// The first ten cases expect a new hash, the last five none. Cost counts only upwards within one
// method: with --method=sha512, 1000 rounds become 5000, but 9000 stay. A setting without rounds
// stands for 5000, so --cost=6000 raises it. Between methods the numbers are not compared:
// yescrypt at 5 still becomes bcrypt at 4. The names become parts of test names, so they must be
// unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Entries, Rehashes,
    ::testing::Values(
        Rehash{"DesToYescrypt", crypt_of("pw", "ab"), {}, "pw", Method::yescrypt, 5},
        Rehash{"DesKeepsTheWholeLongPassword", crypt_of(LONG, "ab"), {}, LONG, Method::yescrypt, 5},
        Rehash{"Md5ToYescrypt", crypt_of("pw", "$1$abcdefgh"), {}, "pw", Method::yescrypt, 5},
        Rehash{"CheapSha512ToYescrypt",
               crypt_of("pw", "$6$rounds=1000$abcdefgh"),
               {},
               "pw",
               Method::yescrypt,
               5},
        Rehash{"CheapSha512ToSha512",
               crypt_of("pw", "$6$rounds=1000$abcdefgh"),
               {"--method=sha512"},
               "pw",
               Method::sha512,
               5000},
        Rehash{"Sha512ToMoreRounds",
               crypt_of("pw", "$6$abcdefgh"),
               {"--method=sha512", "--cost=6000"},
               "pw",
               Method::sha512,
               6000},
        Rehash{"CheapYescrypt", yescrypt_of_pw(3), {}, "pw", Method::yescrypt, 5},
        Rehash{"YescryptToAHigherCost", yescrypt_of_pw(5), {"--cost=6"}, "pw", Method::yescrypt, 6},
        Rehash{"CheapBcryptToTheDefault",
               crypt_of("pw", "$2b$04$abcdefghijklmnopqrstuu"),
               {"--method=bcrypt"},
               "pw",
               Method::bcrypt,
               10},
        Rehash{"YescryptToBcrypt",
               yescrypt_of_pw(5),
               {"--method=bcrypt", "--cost=4"},
               "pw",
               Method::bcrypt,
               4},
        Rehash{"YescryptIsRight", yescrypt_of_pw(5), {}},
        Rehash{"YescryptAboveTheDefaultIsRight", yescrypt_of_pw(7), {}},
        Rehash{"Sha512IsRight", crypt_of("pw", "$6$rounds=9000$abcdefgh"), {"--method=sha512"}},
        Rehash{"DesIsRightForDes", crypt_of("pw", "ab"), {"--method=des"}},
        Rehash{"BcryptAtTheCostIsRight",
               crypt_of("pw", "$2b$10$abcdefghijklmnopqrstuu"),
               {"--method=bcrypt", "--cost=10"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RehashRuns, AWrongPasswordChangesNothing) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string content = "alice:" + crypt_of("pw", "ab") + "\n";
    write_file(pw, content);
    Outcome r = run_script({"--verify", "--rehash", "--stdin", pw, "alice"}, "px\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Password for user alice is wrong.\n");
    EXPECT_EQ(read_file(pw), content);
    // A user without an entry gets an error of its own, and no entry is added.
    r = run_script({"--verify", "--rehash", "--stdin", pw, "bob"}, "pw\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "User bob not found in passwd file " + pw + ".\n");
    EXPECT_EQ(read_file(pw), content);
}

TEST(RehashRuns, AtTheTerminalAsksOnceAndTakesTheWholeAnswerOfADesEntry) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:" + crypt_of(LONG, "ab") + "\n");
    Session s({"--verify", "--rehash", pw, "alice"}, inside(dir.path()));
    ASSERT_TRUE(s.wait_for("Password:"));
    s.type(LONG + "\r");
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    // One prompt only: a rehash reuses the answer just checked and does not ask for it again.
    EXPECT_EQ(r.err, "Password:");
    EXPECT_EQ(r.out,
              "\r\nPassword for user alice is correct.\nRehashed the entry of user alice with "
              "yescrypt.\n");
    EXPECT_EQ(r.screen, "");
    // The terminal must be handed back with the settings a fresh one has.
    expect_same_settings(s.settings(), fresh_settings());
    const std::string hash = hash_of(read_file(pw), "alice");
    EXPECT_TRUE(verifies(hash, LONG));
    // The old DES entry would accept these 8 characters too; the new hash must not, which shows
    // that it was made from the whole answer.
    EXPECT_FALSE(verifies(hash, LONG.substr(0, 8)));
}

TEST(RehashRuns, APasswordTheWantedMethodCannotTakeIsNotRehashed) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // SHA-512 takes these 100 bytes, bcrypt at most 72, so the check succeeds and only the rehash
    // fails.
    const std::string long_pw(100, 'x');
    const std::string content = "alice:" + crypt_of(long_pw, "$6$abcdefgh") + "\n";
    write_file(pw, content);
    Outcome r = run_script({"--verify", "--rehash", "--stdin", "--method=bcrypt", pw, "alice"},
                           long_pw + "\n");
    // The status is 1 although the password was right and the output already says so.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Password for user alice is correct.\n");
    EXPECT_EQ(r.err, "Password too long: bcrypt takes at most 72 bytes.\n");
    EXPECT_EQ(read_file(pw), content);
}

TEST(RehashRuns, QuietSaysNothing) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:" + crypt_of("pw", "ab") + "\n");
    Outcome r = run_script({"--verify", "--rehash", "--stdin", "--quiet", pw, "alice"}, "pw\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // With no output to go by, the file alone shows that the rehash took place.
    EXPECT_TRUE(hash_of(read_file(pw), "alice").starts_with("$y$"));
}

TEST(RehashRuns, AnEntryChangedAfterTheCheckIsNotOverwritten) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:" + crypt_of("pw", "ab") + "\n");
    // The rehash holds no lock at its prompt: an update runs meanwhile.
    Session rehash({"--verify", "--rehash", "--method=bcrypt", "--cost=4", pw, "alice"},
                   inside(dir.path()));
    ASSERT_TRUE(rehash.wait_for("Password:"));
    Options options = inside(dir.path());
    options.terminal = false;
    // Runs to its end while the other run still waits for its answer, so the entry changes between
    // prompt and rehash.
    Outcome u = run_script({"--stdin", pw, "alice"}, "new\n", options);
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.err, "");
    rehash.type("pw\r");
    Outcome r = rehash.finish();
    EXPECT_EQ(r.status, 1);
    // "pw" still counts as correct, since it is checked against the entry as it was before the
    // update.
    EXPECT_EQ(r.out, "\r\nPassword for user alice is correct.\n");
    EXPECT_EQ(r.err,
              "Password:The entry of user alice changed while it was checked; it was not "
              "rehashed.\n");
    // Writing the rehash of "pw" here would silently bring the old password back.
    EXPECT_TRUE(verifies(hash_of(read_file(pw), "alice"), "new"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

// The text after the "!" is a good hash of "pw". Skipping the mark to check it, or replacing the
// entry with a new hash, would unlock the user.
TEST(RehashRuns, ALockedEntryIsWrongAndStays) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string content = "alice:!" + crypt_of("pw", "ab") + "\n";
    write_file(pw, content);
    Outcome r = run_script({"--verify", "--rehash", "--stdin", pw, "alice"}, "pw\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Password for user alice is wrong.\n");
    EXPECT_EQ(read_file(pw), content);
}

}  // namespace
}  // namespace quillet::testing
