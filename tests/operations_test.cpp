// The operations beyond the two base modes, run as a user runs them: hash
// methods and costs, --stdin, --quiet, --verify, --delete and --batch.
#include <termios.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

using namespace std::string_literals;

// Each base form beside the new forms nearest to it: the same status, the
// same output on both streams, the same file (but for the random salts); and
// the base form's file is the one expected.
const std::string BESIDE = "# users\nbob:abcdefghijklm\nalice:zzzzzzzzzzzzz\n";

// BESIDE with the third field of meaning changed in one place: alice's line gets the marker NEW
// and stays third, so a case that expects this also expects the comment line and bob's entry to be
// left as they were.
const std::string ALICE_NEW = "# users\nbob:abcdefghijklm\nalice:NEW\n";

// The cases fill this in two ways. Those that succeed list the first eight values by position, up
// to `password`; those that fail name their fields and leave `expected` at BESIDE. A field put in
// before `status` would shift the values of the positional cases, so a new one belongs at the end.
struct Pair {
    const char* name;
    std::vector<std::string> base;  // "PW" stands for the password file
    std::vector<std::string> near;
    std::string input;
    bool quiet = false;  // `near` has --quiet: its output lacks the progress line
    // The base form's file, with "user:NEW" for the entry of `user` that
    // holds a hash of `password` ("" for none: BESIDE as it was).
    std::string expected = BESIDE;
    std::string user = "";
    std::string password = "";
    int status = 0;         // of the base form
    std::string ends = "";  // the base form's standard error, at its end
};

// `content` with every hash after a ':' replaced by its length, since the
// salts differ from run to run.
std::string without_salts(const std::string& content) {
    // Works line by line, so that two runs which stored the same users in the same order with
    // hashes of the same length give equal text. For BESIDE the result is "# users", "bob:13" and
    // "alice:13".
    std::string out;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        // A last line without '\n' ends where the content ends; `at` then becomes size + 1, which
        // stops the loop.
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(at, end - at);
        std::size_t colon = line.find(':');
        // An empty line is no problem here: line[0] of an empty std::string is '\0', and with no
        // colon found the line is kept as it is. Lines that begin with '#' are kept whole even if
        // they hold a colon.
        if (line[0] != '#' && colon != std::string::npos) {
            // For "alice:zzzzzzzzzzzzz" the size is 19 and the colon is at 5, so 19 - 5 - 1 = 13
            // and the line becomes "alice:13".
            line = line.substr(0, colon + 1) + std::to_string(line.size() - colon - 1);
        }
        out += line + "\n";
        at = end + 1;
    }
    return out;
}

// The fixture adds no state of its own: the case comes from GetParam(), and the test body makes
// the directory and files that it needs.
class BaseBesideNew : public ::testing::TestWithParam<Pair> {};

// Runs the base form first and checks it against the values written in the case, then runs the
// near form and compares it with the base form's results. The near form is thus held to the same
// expectations without stating them twice.
TEST_P(BaseBesideNew, BehaveAlike) {
    const Pair& p = GetParam();
    Outcome results[2];
    std::string files[2];
    for (int i = 0; i < 2; ++i) {
        // A new directory for each of the two runs, with BESIDE written afresh, so that the second
        // run does not start from the file that the first one changed.
        ScratchDir dir;
        write_file(dir / "pw", BESIDE);
        std::vector<std::string> args;
        for (const std::string& a : i == 0 ? p.base : p.near) {
            // The whole argument has to equal "PW" to be replaced. "PW-missing" is therefore
            // passed on as it stands and names a file that the test has not made.
            args.push_back(a == "PW" ? dir / "pw" : a);
        }
        results[i] = run_script(args, p.input, inside(dir.path()));
        // An error message can name the password file by its full path, and the two runs have
        // different directories. The path is replaced by "DIR" so that the comparison of the two
        // standard errors after the loop does not fail on it.
        if (results[i].err.find(dir.path()) != std::string::npos) {
            results[i].err.replace(results[i].err.find(dir.path()), dir.path().size(), "DIR");
        }
        // The salts are taken out since two hashes of the same password differ; a missing file
        // gets a text of its own, so that one run losing the file and the other keeping it would
        // show as a difference.
        files[i] = exists(dir / "pw") ? without_salts(read_file(dir / "pw")) : "(none)";
        if (i == 0) {
            EXPECT_EQ(results[0].status, p.status);
            EXPECT_TRUE(results[0].err.ends_with(p.ends)) << results[0].err;
            // The raw content is used here and not files[0], where the hashes are already reduced
            // to lengths and could no longer be matched with the password.
            const std::string content = read_file(dir / "pw");
            // With no user in the case the file must still be BESIDE byte for byte, which is what
            // the failing cases rely on: a refused change leaves the old file.
            EXPECT_EQ(p.user.empty() ? content : with_new_entry(content, p.user, p.password),
                      p.expected);
        }
        EXPECT_EQ(dir.entries().back(), "pw");  // no temporary file left
    }
    EXPECT_EQ(results[1].status, results[0].status);
    EXPECT_EQ(results[1].err, results[0].err);
    std::string base_out = results[0].out;
    if (p.quiet) {
        // Drops the first line, which --quiet leaves out: "Adding user carol\n\r\n\r\n" becomes
        // "\r\n\r\n", the line ends of the two prompts. If there were no '\n', npos + 1 wraps to 0
        // and nothing is erased.
        base_out.erase(0, base_out.find('\n') + 1);
    }
    EXPECT_EQ(results[1].out, base_out);
    EXPECT_EQ(files[1], files[0]);
}

// UpdateLongAnswersCut types 12 characters and then 8; they count as equal because a des answer is
// cut to its first 8, so the stored hash is one of "12345678". CreateMismatch keeps the default
// `expected`, which means that -c with two different answers must leave the existing file as it
// was. The names given by the last argument become part of the test names, so they must be unique
// and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, BaseBesideNew,
                         ::testing::Values(Pair{"UpdateAndDashes",
                                                {"PW", "alice"},
                                                {"--", "PW", "alice"},
                                                "secret\nsecret\n",
                                                false,
                                                ALICE_NEW,
                                                "alice",
                                                "secret"},
                                           Pair{"UpdateAndDes",
                                                {"PW", "alice"},
                                                {"--method=des", "PW", "alice"},
                                                "secret\nsecret\n",
                                                false,
                                                ALICE_NEW,
                                                "alice",
                                                "secret"},
                                           Pair{"UpdateAndQuiet",
                                                {"PW", "carol"},
                                                {"--quiet", "PW", "carol"},
                                                "secret\nsecret\n",
                                                true,
                                                BESIDE + "carol:NEW\n",
                                                "carol",
                                                "secret"},
                                           Pair{"UpdateLongAnswersCut",
                                                {"PW", "alice"},
                                                {"--method=des", "PW", "alice"},
                                                "123456789abc\n12345678\n",
                                                false,
                                                ALICE_NEW,
                                                "alice",
                                                "12345678"},
                                           Pair{.name = "UpdateMismatch",
                                                .base = {"PW", "alice"},
                                                .near = {"--", "PW", "alice"},
                                                .input = "one\ntwo\n",
                                                .status = 1,
                                                .ends = "They don't match, sorry.\n"},
                                           Pair{.name = "UpdateNoInput",
                                                .base = {"PW", "alice"},
                                                .near = {"--method=des", "PW", "alice"},
                                                .input = "",
                                                .status = 1,
                                                .ends = "Could not read password: end of input.\n"},
                                           Pair{.name = "UpdateMissingFile",
                                                .base = {"PW-missing", "alice"},
                                                .near = {"--", "PW-missing", "alice"},
                                                .input = "secret\nsecret\n",
                                                .status = 1,
                                                .ends = "Use -c option to create new one.\n"},
                                           Pair{.name = "UpdateBadName",
                                                .base = {"PW", "a:b"},
                                                .near = {"--", "PW", "a:b"},
                                                .input = "secret\nsecret\n",
                                                .status = 1,
                                                .ends = "nor begin with '#' or '--'.\n"},
                                           Pair{"CreateAndDashes",
                                                {"-c", "PW", "alice"},
                                                {"-c", "--", "PW", "alice"},
                                                "secret\nsecret\n",
                                                false,
                                                "alice:NEW\n",
                                                "alice",
                                                "secret"},
                                           Pair{"CreateAndDes",
                                                {"-c", "PW", "alice"},
                                                {"--method=des", "-c", "PW", "alice"},
                                                "secret\nsecret\n",
                                                false,
                                                "alice:NEW\n",
                                                "alice",
                                                "secret"},
                                           Pair{"CreateFlagLast",
                                                {"-c", "PW", "alice"},
                                                {"--method=des", "-c", "--", "PW", "alice"},
                                                "secret\nsecret\n",
                                                false,
                                                "alice:NEW\n",
                                                "alice",
                                                "secret"},
                                           Pair{"CreateAndQuiet",
                                                {"-c", "PW", "alice"},
                                                {"--quiet", "-c", "PW", "alice"},
                                                "secret\nsecret\n",
                                                true,
                                                "alice:NEW\n",
                                                "alice",
                                                "secret"},
                                           Pair{.name = "CreateMismatch",
                                                .base = {"-c", "PW", "alice"},
                                                .near = {"-c", "--", "PW", "alice"},
                                                .input = "a\nb\n",
                                                .status = 1,
                                                .ends = "They don't match, sorry.\n"}),
                         [](const auto& p) { return std::string(p.param.name); });

// `prefix` is what libcrypt puts in front of a hash of this method. Des hashes have none, so an
// empty prefix also tells the test that it is dealing with des.
struct MethodCase {
    const char* method;
    const char* prefix;
};

class MethodRuns : public ::testing::TestWithParam<MethodCase> {};

// Three runs on one file, in this order: -c makes it with alice, the second run appends bob, the
// third replaces alice. The later checks depend on what the earlier runs have left in the file.
TEST_P(MethodRuns, CreatesReplacesAndAppendsEntriesThatLibcryptVerifies) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // The s suffix makes the literal a std::string; two plain character pointers could not be
    // joined with +.
    const std::string method = "--method="s + GetParam().method;
    Outcome r =
        run_script({method, "-c", pw, "alice"}, "first pass\nfirst pass\n", inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    // The progress line comes first, then one "\r\n" for each of the two answers. The prompts
    // themselves go to standard error.
    EXPECT_EQ(r.out, "Adding password for alice.\n\r\n\r\n");
    EXPECT_EQ(r.err, PROMPTS);
    std::string alice = hash_of(read_file(pw), "alice");
    EXPECT_TRUE(alice.starts_with(GetParam().prefix)) << alice;
    // Des uses 8 characters, so "first pass" with its 10 is cut to "first pa"; the other methods
    // take it whole.
    const std::string first = GetParam().prefix[0] == '\0' ? "first pa" : "first pass";
    EXPECT_TRUE(verifies(alice, first)) << alice;
    // The file holds this one entry and nothing else, which also settles that the hash ends right
    // before the line end.
    EXPECT_EQ(read_file(pw), "alice:" + alice + "\n");

    r = run_script({method, pw, "bob"}, "bob's\nbob's\n", inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Adding user bob\n\r\n\r\n");
    // Here alice exists already, so the progress line speaks of changing, not adding, and her line
    // must be replaced where it stands.
    r = run_script({method, pw, "alice"}, "second\nsecond\n", inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Changing password for user alice\n\r\n\r\n");
    const std::string content = read_file(pw);
    const std::string alice2 = hash_of(content, "alice");
    const std::string bob = hash_of(content, "bob");
    // Alice still comes before bob: a replaced entry keeps its place and is not moved to the end.
    EXPECT_EQ(content, "alice:" + alice2 + "\nbob:" + bob + "\n");
    EXPECT_TRUE(verifies(alice2, "second"));
    EXPECT_TRUE(verifies(bob, "bob's"));
    // The file is the one entry left in the directory, so a temporary file that a run forgot to
    // remove would fail the test.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodRuns,
                         ::testing::Values(MethodCase{"des", ""}, MethodCase{"md5", "$1$"},
                                           MethodCase{"sha256", "$5$"}, MethodCase{"sha512", "$6$"},
                                           MethodCase{"bcrypt", "$2b$"},
                                           MethodCase{"yescrypt", "$y$"}),
                         [](const auto& p) { return std::string(p.param.method); });

// The 13 characters are 2 of salt and 11 of hash. The answers differ in length, 9 and 8
// characters, and are still accepted as equal because the default method cuts the first one to
// "12345678".
TEST(DefaultMethod, IsDesWithItsThirteenCharacters) {
    ScratchDir dir;
    Outcome r = run_script({"-c", "--", dir / "pw", "alice"}, "123456789\n12345678\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string hash = hash_of(read_file(dir / "pw"), "alice");
    EXPECT_EQ(hash.size(), 13U);
    EXPECT_TRUE(verifies(hash, "12345678"));
}

// -c over a file whose new content has the same size (a des entry again; a
// list of hashes that the file holds already): the file is opened for
// writing only, and gets the new content all the same.
TEST(CreateMode, ReplacesAFileOfTheSameSize) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // The same options serve the three runs, so that they work in the same directory.
    Options o = inside(dir.path());
    Outcome r = run_script({"--stdin", "-c", pw, "alice"}, "first\n", o);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string before = read_file(pw);
    r = run_script({"--stdin", "-c", pw, "alice"}, "second\n", o);
    ASSERT_EQ(r.status, 0) << r.err;
    // This guards the test itself: if the two contents differed in size, the case that it is meant
    // for would not have been run.
    EXPECT_EQ(read_file(pw).size(), before.size());
    EXPECT_TRUE(verifies(hash_of(read_file(pw), "alice"), "second"));
    // The list is a copy of the password file, so the batch has to write back exactly the bytes
    // that are there. --hashed stores the fields as given; hashing them again would give other
    // content.
    write_file(dir / "list", read_file(pw));
    r = run_script({"--batch", "--hashed", "-c", pw, dir / "list"}, "", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(pw), read_file(dir / "list"));
}

// `begins` is the start of the stored hash up to and including the cost, so a cost that was read
// but not used would not match.
struct CostCase {
    std::vector<std::string> options;
    std::string begins;
};

class CostRuns : public ::testing::TestWithParam<CostCase> {};

TEST_P(CostRuns, AreInTheStoredHash) {
    ScratchDir dir;
    std::vector<std::string> args = GetParam().options;
    // The case's own options come first and the file and user last, the order in which the
    // operands are expected.
    args.insert(args.end(), {"--stdin", "-c", dir / "pw", "alice"});
    Outcome r = run_script(args, "pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string hash = hash_of(read_file(dir / "pw"), "alice");
    EXPECT_TRUE(hash.starts_with(GetParam().begins)) << hash;
    EXPECT_TRUE(verifies(hash, "pw"));
}

// The second case gives --cost before --method, so the cost cannot be judged until both have been
// read. Bcrypt writes its cost with two digits, 4 as "04". Yescrypt does not write it as a decimal
// number: cost 1 shows as "j75", and without --cost the hash begins with "$y$j9T$".
INSTANTIATE_TEST_SUITE_P(
    Settings, CostRuns,
    ::testing::Values(CostCase{{"--method=sha256", "--cost=1000"}, "$5$rounds=1000$"},
                      CostCase{{"--cost=1001", "--method=sha512"}, "$6$rounds=1001$"},
                      CostCase{{"--method=bcrypt", "--cost=4"}, "$2b$04$"},
                      CostCase{{"--method=yescrypt", "--cost=1"}, "$y$j75$"},
                      CostCase{{"--method=yescrypt"}, "$y$j9T$"}));

// Without --method a replaced entry keeps the method and cost of its stored
// hash (one of a method quillet cannot make becomes des); a new entry is des;
// --method chooses for every entry.
struct Kept {
    const char* name;
    std::string stored;  // alice's hash field before; "-": no entry for alice
    std::vector<std::string> options;
    std::string password;
    std::string begins;  // how the new hash begins ("" for des: 13 characters)
};

class KeptMethod : public ::testing::TestWithParam<Kept> {};

// Bob's entry is in the file in every case, so that the test can see a change to a line that was
// not asked for. --stdin gives the password without prompts, which leaves the method as the one
// thing that varies.
TEST_P(KeptMethod, ChangesTheEntryWithoutDowngradingIt) {
    const Kept& c = GetParam();
    ScratchDir dir;
    // The file is built by hand and not by an earlier run, since some of the stored fields are
    // ones that the program would not write itself.
    const std::string pw = dir / "pw";
    const std::string before =
        "bob:abcdefghijklm\n" + (c.stored == "-" ? "" : "alice:" + c.stored + "\n");
    write_file(pw, before);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--stdin", pw, "alice"});
    Outcome r = run_script(args, c.password + "\n", inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string hash = hash_of(read_file(pw), "alice");
    // An empty `begins` would match any hash in starts_with, so des is recognised by its length
    // instead.
    if (c.begins.empty()) {
        EXPECT_EQ(hash.size(), 13U) << hash;
    } else {
        EXPECT_TRUE(hash.starts_with(c.begins)) << hash;
    }
    EXPECT_TRUE(verifies(hash, c.password)) << hash;
    // The same text is right for a replaced and for a new entry: alice is the last line in either
    // case, as she stood after bob or is appended after him.
    EXPECT_EQ(read_file(pw), "bob:abcdefghijklm\nalice:" + hash + "\n");
}

// With its 28 bytes this password is refused by des under --stdin. A run that fell back to des
// would end with status 1 instead of storing a weaker hash, so the cases that use it show that the
// method was really kept.
const std::string LONG_PW = "a password longer than eight";

// A leading '!' does not hide the method from the program, and the new hash is stored without it.
// An entry with $2y$ gets a new hash with $2b$ at the same cost, 05. With --cost=7 and no method
// the yescrypt entry goes from "j9T" to "jBT", while the sha512 entry goes from rounds=1000 to
// rounds=2000. --method=des wins even over a stored yescrypt hash, so a downgrade that was asked
// for is carried out.
INSTANTIATE_TEST_SUITE_P(
    Entries, KeptMethod,
    ::testing::Values(
        Kept{"Yescrypt", crypt_of("old", "$y$j9T$abcdefghijklmnop"), {}, LONG_PW, "$y$j9T$"},
        Kept{"YescryptCost1", crypt_of("old", "$y$j75$abcdefghijklmnop"), {}, "pw", "$y$j75$"},
        Kept{"LockedYescrypt",
             "!" + crypt_of("old", "$y$j9T$abcdefghijklmnop"),
             {},
             "pw",
             "$y$j9T$"},
        Kept{"Bcrypt2y", crypt_of("old", "$2y$05$abcdefghijklmnopqrstuu"), {}, LONG_PW, "$2b$05$"},
        Kept{
            "Sha512Rounds", crypt_of("old", "$6$rounds=1000$salt"), {}, LONG_PW, "$6$rounds=1000$"},
        Kept{"Sha256", crypt_of("old", "$5$salt"), {}, "pw", "$5$"},
        Kept{"Md5", crypt_of("old", "$1$salt"), {}, LONG_PW, "$1$"},
        Kept{"Des", crypt_of("old", "ab"), {}, "pw", ""},
        Kept{"UnknownMethodBecomesDes", "$7$CU..../....abcdefgh", {}, "pw", ""},
        Kept{"PlainTextBecomesDes", "secret", {}, "pw", ""},
        Kept{"NewEntryIsDes", "-", {}, "pw", ""},
        Kept{"MethodGivenWins",
             crypt_of("old", "$y$j9T$abcdefghijklmnop"),
             {"--method=sha512", "--cost=1000"},
             "pw",
             "$6$rounds=1000$"},
        Kept{
            "DesGivenWins", crypt_of("old", "$y$j9T$abcdefghijklmnop"), {"--method=des"}, "pw", ""},
        // A cost without a method is one of the method that the entry keeps.
        Kept{"CostForTheKeptYescrypt",
             crypt_of("old", "$y$j9T$abcdefghijklmnop"),
             {"--cost=7"},
             "pw",
             "$y$jBT$"},
        Kept{"CostForTheKeptSha512",
             crypt_of("old", "$6$rounds=1000$salt"),
             {"--cost", "2000"},
             "pw",
             "$6$rounds=2000$"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(KeptMethod, SetsTheAnswerRulesAtTheTerminal) {
    // A kept sha512 entry takes answers past 8 keys that end only at Enter.
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // The entry ends in "\r\n" on purpose: the '\r' must not be taken for part of the old hash,
    // and the last check wants it back after the new one.
    write_file(pw, "alice:" + crypt_of("old", "$6$rounds=1000$salt") + "\r\n");
    Outcome r = run_dialogue({pw, "alice"}, {"123456789\r", "123456789\r"}, inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    // Exactly the prompts and nothing more: the remark that des keeps just 8 characters must not
    // appear for an entry that is not des.
    EXPECT_EQ(r.err, PROMPTS);
    const std::string content = read_file(pw);
    const std::string hash = hash_of(content, "alice");
    EXPECT_TRUE(hash.starts_with("$6$rounds=1000$")) << hash;
    // The ninth key counts. Had the answer been cut as for des, the hash would be one of
    // "12345678".
    EXPECT_TRUE(verifies(hash, "123456789"));
    EXPECT_EQ(content, "alice:" + hash + "\r\n");
}

// A cost without a method is read for the method each entry gets: refused
// for a new entry (des) or beyond the kept method's range, before any prompt
// or change; a batch reads it for each of its entries.
TEST(KeptMethod, ReadsACostWithoutAMethodForTheMethodUsed) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // Bob has a yescrypt hash and alice has no entry, so one file serves both sides: a kept method
    // that takes a cost, and a new entry whose method takes none.
    const std::string before = "bob:" + crypt_of("old", "$y$j9T$abcdefghijklmnop") + "\n";
    write_file(pw, before);
    Outcome r = run_script({"--cost=7", pw, "alice"}, "pw\npw\n", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared, so a prompt written before the refusal would fail
    // this check.
    EXPECT_EQ(r.err, "Cost 7 is not allowed for des: use sha256, sha512, bcrypt or yescrypt.\n");
    // Bob's method is yescrypt, which does take a cost, but 12 is one above its upper limit of 11.
    // The message names the kept method although the command line does not.
    r = run_script({"--cost=12", pw, "bob"}, "pw\npw\n", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cost 12 is out of range for yescrypt: use 1 to 11.\n");
    EXPECT_EQ(read_file(pw), before);
    // "-" makes the batch read its list from standard input. Bob keeps yescrypt and cost 6 turns
    // "j9T" into "jAT".
    r = run_script({"--batch", "--quiet", "--cost=6", pw, "-"}, "bob:pw\n", inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hash_of(read_file(pw), "bob").starts_with("$y$jAT$")) << read_file(pw);
    // The same cost suits bob but not carol, who is new and would get des. One such entry is
    // enough to end the batch with status 1.
    r = run_script({"--batch", "--cost=6", pw, "-"}, "bob:pw\ncarol:pw\n", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cost 6 is not allowed for des: use sha256, sha512, bcrypt or yescrypt.\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

// A limit on the password's length also follows from the kept method: 73 bytes is one more than
// bcrypt takes, although bcrypt is named nowhere on the command line. The file must be unchanged
// afterwards.
TEST(KeptMethod, RefusesWhatTheKeptMethodCannotTake) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string before = "alice:" + crypt_of("old", "$2b$04$abcdefghijklmnopqrstuu") + "\n";
    write_file(pw, before);
    Outcome r =
        run_script({"--stdin", pw, "alice"}, std::string(73, 'p') + "\n", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Password too long: bcrypt takes at most 72 bytes.\n");
    EXPECT_EQ(read_file(pw), before);
}

// The expected error is the complete text of standard error, line end included, not just a part of
// it.
struct Refused {
    std::vector<std::string> args;  // "PW" stands for the password file, "LIST" for the list
    std::string err;
};

class RefusedBeforeAnyFile : public ::testing::TestWithParam<Refused> {};

// The input holds two good answers and the files exist, so the arguments are the one thing that
// can be refused. That standard output is empty and the file is unchanged shows that the run
// stopped before its work began.
TEST_P(RefusedBeforeAnyFile, WithOneLineAndStatusOne) {
    ScratchDir dir;
    write_file(dir / "pw", "bob:abcdefghijklm\n");
    write_file(dir / "list", "alice:x\n");
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        // The placeholders are compared as whole arguments and replaced by paths in this test's
        // directory; options and user names pass through unchanged.
        args.push_back(a == "PW" ? dir / "pw" : a == "LIST" ? dir / "list" : a);
    }
    Outcome r = run_script(args, "secret\nsecret\n", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "pw"), "bob:abcdefghijklm\n");
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the comma between "list" and "pw".
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "pw"}));
}

const std::string USAGE =
    "Usage: quillet [-c] passwordfile username\nThe -c flag creates a new file.\n";

// The limits are tried one step outside: 3 and 32 for bcrypt with 4 to 31, 999 for sha512 with
// 1000 as its least, 12 for yescrypt with 11 as its greatest. A cost that is no number, "lots",
// gets the same message as one out of range. Method names are matched with their case, so
// "Yescrypt" is unknown. Both spellings of an option, with '=' and with the value as the next
// argument, must lead to the same message.
INSTANTIATE_TEST_SUITE_P(
    MethodsAndCosts, RefusedBeforeAnyFile,
    ::testing::Values(
        Refused{{"--method=md4", "PW", "alice"},
                "Unknown hash method md4: use des, md5, sha256, sha512, bcrypt or yescrypt.\n"},
        Refused{{"--method", "md4", "PW", "alice"},
                "Unknown hash method md4: use des, md5, sha256, sha512, bcrypt or yescrypt.\n"},
        Refused{{"--method", "bcrypt", "--cost", "3", "PW", "alice"},
                "Cost 3 is out of range for bcrypt: use 4 to 31.\n"},
        Refused{{"--method=Yescrypt", "-c", "PW", "alice"},
                "Unknown hash method Yescrypt: use des, md5, sha256, sha512, bcrypt or "
                "yescrypt.\n"},
        Refused{{"--batch", "--method=x", "PW", "LIST"},
                "Unknown hash method x: use des, md5, sha256, sha512, bcrypt or yescrypt.\n"},
        Refused{{"--method=sha512", "--cost=999", "PW", "alice"},
                "Cost 999 is out of range for sha512: use 1000 to 999999999.\n"},
        Refused{{"--method=bcrypt", "--cost=32", "-c", "PW", "alice"},
                "Cost 32 is out of range for bcrypt: use 4 to 31.\n"},
        Refused{{"--batch", "--method=yescrypt", "--cost=12", "PW", "LIST"},
                "Cost 12 is out of range for yescrypt: use 1 to 11.\n"},
        Refused{{"--method=sha256", "--cost=lots", "PW", "alice"},
                "Cost lots is out of range for sha256: use 1000 to 999999999.\n"},
        Refused{{"--cost=10", "PW", "alice"},
                "Cost 10 is not allowed for des: use sha256, sha512, bcrypt or yescrypt.\n"},
        Refused{{"--method=md5", "--cost=10", "PW", "alice"},
                "Cost 10 is not allowed for md5: use sha256, sha512, bcrypt or yescrypt.\n"}));

// The wrong shapes of the command line are in command_line_test.cpp.

TEST(Help, IsTheUsageLinesAndEveryOptionOnStandardOutput) {
    Outcome r = run_script({"--help"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // ASSERT and not EXPECT, as the checks below have little to say about a text that does not
    // even begin with the usage lines.
    ASSERT_TRUE(r.out.starts_with(USAGE)) << r.out;
    // The blanks after "-c" and "--" are part of what is searched for. Without them "--" would be
    // found inside "--method=NAME" and would prove nothing about its own line.
    for (const char* option : {"-c ", "--method=NAME", "--cost=N", "--stdin", "--verify",
                               "--delete", "--batch", "--quiet", "--help", "--version", "--  ",
                               "des", "md5", "sha256", "sha512", "bcrypt", "yescrypt"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    for (std::size_t at = 0, end = 0; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        // end - at is the length without the '\n', so a line of exactly 80 characters still passes
        // and one of 81 does not.
        EXPECT_LE(end - at, 80U) << r.out.substr(at, end - at);
    }
}

TEST(Version, IsTheProgramNameAndVersion) {
    Outcome r = run_script({"--version"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // QUILLET_VERSION has to be a macro that expands to a string literal, since it is joined to
    // its neighbours by the compiler.
    EXPECT_EQ(r.out, "quillet " QUILLET_VERSION "\n");
}

// --stdin: one line of standard input, no prompt, no line ends written.
struct StdinCase {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    int status;
    std::string password_or_error;
};

class StdinPassword : public ::testing::TestWithParam<StdinCase> {};

TEST_P(StdinPassword, IsOneLineWithoutPrompt) {
    const StdinCase& c = GetParam();
    // Each input is tried with -c and without it, since both must read the password by the same
    // rules. Bob's entry is written beforehand in both rounds, so that a refused password can be
    // seen to leave an existing file alone even with -c.
    for (bool create : {true, false}) {
        ScratchDir dir;
        const std::string pw = dir / "pw";
        write_file(pw, "bob:abcdefghijklm\n");
        std::vector<std::string> args = c.options;
        args.push_back("--stdin");
        if (create) {
            args.push_back("-c");
        }
        args.insert(args.end(), {pw, "alice"});
        Outcome r = run_script(args, c.input, inside(dir.path()));
        ASSERT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            // Just the progress line. The two "\r\n" that follow it in a dialogue are missing
            // because nothing was prompted for.
            EXPECT_EQ(r.out, create ? "Adding password for alice.\n" : "Adding user alice\n");
            const std::string content = read_file(pw);
            const std::string hash = hash_of(content, "alice");
            EXPECT_TRUE(verifies(hash, c.password_or_error)) << hash;
            // With -c the old content is gone and alice stands alone; without it she is appended
            // after bob.
            EXPECT_EQ(content, (create ? "" : "bob:abcdefghijklm\n") + "alice:"s + hash + "\n");
        } else {
            EXPECT_EQ(r.err, c.password_or_error + "\n");
            EXPECT_EQ(r.out, "");  // no progress line for a password that was refused
            EXPECT_EQ(read_file(pw), "bob:abcdefghijklm\n");
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
    }
}

const std::string END = "Could not read password: end of input.";

// A line ends at '\n', and one '\r' right before it belongs to the line end: "secret\r\r\n" gives
// "secret\r". A '\r' elsewhere, or as the last byte of the input, is part of the password. An
// empty line is an empty password, but no input at all is an error. Unlike a typed answer, a
// password of 9 bytes for des is refused and not cut. The NUL case gives its length, 4, because a
// std::string made from a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, StdinPassword,
    ::testing::Values(
        StdinCase{"Lf", {}, "secret\n", 0, "secret"},
        StdinCase{"CrLf", {}, "secret\r\n", 0, "secret"},
        StdinCase{"OnlyTheFirstLine", {}, "secret\nother\n", 0, "secret"},
        StdinCase{"EndAfterCharacters", {}, "secret", 0, "secret"},
        StdinCase{"EmptyLine", {}, "\n", 0, ""},
        StdinCase{"LoneCrIsPartOfIt", {"--method=sha512"}, "se\rcret\n", 0, "se\rcret"},
        StdinCase{"CrBeforeTheEndIsPartOfIt", {"--method=sha512"}, "secret\r", 0, "secret\r"},
        StdinCase{"CrBeforeCrLf", {"--method=md5"}, "secret\r\r\n", 0, "secret\r"},
        StdinCase{"LongForSha512",
                  {"--method=sha512"},
                  std::string(255, 'p') + "\n",
                  0,
                  std::string(255, 'p')},
        StdinCase{"EightForDes", {}, "12345678\n", 0, "12345678"},
        StdinCase{"NoInput", {}, "", 1, END},
        StdinCase{"NoInputSha512", {"--method=sha512"}, "", 1, END},
        StdinCase{
            "TooLongForDes", {}, "123456789\n", 1, "Password too long: des takes at most 8 bytes."},
        StdinCase{"TooLongForSha512",
                  {"--method=sha512"},
                  std::string(256, 'p') + "\n",
                  1,
                  "Password too long: sha512 takes at most 255 bytes."},
        StdinCase{"TooLongForBcrypt",
                  {"--method=bcrypt"},
                  std::string(73, 'p') + "\n",
                  1,
                  "Password too long: bcrypt takes at most 72 bytes."},
        StdinCase{"NulByte",
                  {"--method=yescrypt"},
                  std::string("a\0b\n", 4),
                  1,
                  "Password holds a NUL byte, which yescrypt cannot take."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StdinPassword, AtATerminalIsNotEchoedAndTheSettingsComeBack) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // A Session, not run_script, since this case needs a terminal whose settings can be looked at
    // while the program runs.
    Session s({"--stdin", "--method=sha512", "-c", pw, "alice"}, inside(dir.path()));
    // Typed once the echo is off (or after 5 s, and then the screen shows it).
    for (int i = 0; i < 500 && (s.settings().c_lflag & ECHO) != 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // \x03 is what Ctrl-C sends. It must arrive as part of the password and not interrupt the
    // program, which the last check confirms by verifying a hash with it.
    s.type("secret\x03\r");
    Outcome r = s.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Adding password for alice.\n");
    EXPECT_EQ(r.screen, "");
    // Compared after finish(), when the program has ended and must have put back the settings that
    // it changed to turn the echo off.
    expect_same_settings(s.settings(), fresh_settings());
    EXPECT_TRUE(verifies(hash_of(read_file(pw), "alice"), "secret\x03"));
}

// --quiet: no progress line of any operation; errors still on stderr.
TEST(Quiet, LeavesStandardOutputEmpty) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(dir / "list", "carol:c\ndave:d\n");
    struct Step {
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    // The steps share one file and depend on their order: bob is added and then changed, the batch
    // adds carol and dave, and dave is deleted. The last step repeats that deletion and fails, as
    // he is no longer there.
    const std::vector<Step> steps = {
        {{"--quiet", "--stdin", "-c", pw, "alice"}, "a\n", 0},
        {{"--stdin", "--quiet", pw, "bob"}, "b\n", 0},
        {{"--quiet", "--stdin", pw, "bob"}, "b2\n", 0},
        {{"--quiet", "--batch", pw, dir / "list"}, "", 0},
        {{"--quiet", "--verify", "--stdin", pw, "carol"}, "c\n", 0},
        {{"--quiet", "--delete", pw, "dave"}, "", 0},
        {{"--quiet", "--delete", pw, "dave"}, "", 1},
    };
    for (const Step& s : steps) {
        Outcome r = run_script(s.args, s.input, inside(dir.path()));
        EXPECT_EQ(r.status, s.status) << s.args[1] << " " << r.err;
        EXPECT_EQ(r.out, "") << s.args[1];
        // The failing step is left out here since --quiet does not silence errors; its message is
        // checked after the loop.
        if (s.status == 0) {
            EXPECT_EQ(r.err, "") << s.args[1];
        }
    }
    // The same failing command once more, this time to compare its message. It changes nothing, so
    // the content read next is still that of the steps.
    Outcome r = run_script({"--quiet", "--delete", pw, "dave"}, "", inside(dir.path()));
    EXPECT_EQ(r.err, "User dave not found in passwd file " + pw + ".\n");
    const std::string content = read_file(pw);
    EXPECT_TRUE(verifies(hash_of(content, "alice"), "a"));
    // "b2" and not "b": the third step replaced the password that the second one had set.
    EXPECT_TRUE(verifies(hash_of(content, "bob"), "b2"));
    EXPECT_TRUE(verifies(hash_of(content, "carol"), "c"));
    EXPECT_EQ(content.find("dave"), std::string::npos);
    // At the terminal the dialogue keeps its line ends; only the progress line goes.
    Session s({"--quiet", pw, "alice"}, inside(dir.path()));
    ASSERT_TRUE(s.wait_for(FIRST_PROMPT));
    s.type("x\r");
    ASSERT_TRUE(s.wait_for(SECOND_PROMPT));
    s.type("x\r");
    r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\r\n\r\n");
}

// Long answers at the terminal, which end only at Enter: des counts 8 keys,
// the other methods take up to 255 bytes (bcrypt 72).
struct Typed {
    const char* name;
    const char* method;
    std::string first, second;  // typed at each prompt, Enter included
    int status;
    std::string password_or_error;
    std::string said = {};  // on standard error after the prompts, with status 0
};

class LongAnswers : public ::testing::TestWithParam<Typed> {};

// Uses a new user beside bob, so the method is the one given in the case and not one kept from a
// stored hash.
TEST_P(LongAnswers, FollowTheRulesOfTheMethod) {
    const Typed& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "bob:abcdefghijklm\n");
    Session s({"--method="s + c.method, pw, "alice"}, inside(dir.path()));
    ASSERT_TRUE(s.wait_for(FIRST_PROMPT));
    s.type(c.first);
    // The second prompt is waited for just when the case expects it. After a refused first answer
    // the program ends, and waiting would fail the test for the wrong reason.
    if (c.status == 0 || !c.second.empty()) {
        ASSERT_TRUE(s.wait_for(SECOND_PROMPT));
        s.type(c.second);
    }
    Outcome r = s.finish();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.screen, "");
    expect_same_settings(s.settings(), fresh_settings());
    const std::string content = read_file(pw);
    if (c.status == 0) {
        // The full text is known for a success: both prompts, then the remark in `said`, which is
        // empty unless des dropped some keys.
        EXPECT_EQ(r.err, PROMPTS + c.said);
        EXPECT_TRUE(verifies(hash_of(content, "alice"), c.password_or_error));
    } else {
        // Just the end is compared, as one or two prompts come before the error, depending on
        // where the case fails.
        EXPECT_TRUE(r.err.ends_with(c.password_or_error + "\n")) << r.err;
        EXPECT_EQ(content, "bob:abcdefghijklm\n");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

// The parentheses matter: in braces the two values would be read as a list of two characters, not
// as a count and a character.
const std::string P255(255, 'p');

// The limits are tried on both sides: 255 and 256 bytes for sha512, 72 and 73 for bcrypt. An
// answer that is too long is refused at the first prompt, but if just the retyped one is longer,
// 257 bytes after 255, the message is that they don't match. "123456789" and "123456780" differ in
// the ninth key alone, which sha512 must notice. The NUL answer carries the s suffix, without
// which the string would end before the NUL.
INSTANTIATE_TEST_SUITE_P(
    Answers, LongAnswers,
    ::testing::Values(
        // A des answer ends at Enter; keys after its 8th are dropped, and the
        // run says so.
        Typed{"DesNinthKeyDropped", "des", "123456789\r", "12345678\r", 0, "12345678",
              "des keeps only the first 8 characters; --method=yescrypt keeps them all.\n"},
        Typed{"DesNulRefused", "des", "a\0secret\r"s, "", 1,
              "Password holds a NUL byte, which des cannot take."},
        Typed{"Sha512NinthKeyCounts", "sha512", "123456789\r", "123456789\r", 0, "123456789"},
        Typed{"Sha512NinthKeyDiffers", "sha512", "123456789\r", "123456780\r", 1,
              "They don't match, sorry."},
        Typed{"Sha512Takes255", "sha512", P255 + "\r", P255 + "\r", 0, P255},
        Typed{"Sha512Refuses256", "sha512", P255 + "p\r", "", 1,
              "Password too long: sha512 takes at most 255 bytes."},
        Typed{"Sha512RetypedLonger", "sha512", P255 + "\r", P255 + "pp\r", 1,
              "They don't match, sorry."},
        Typed{"YescryptTakes100", "yescrypt", std::string(100, 'y') + "\r",
              std::string(100, 'y') + "\r", 0, std::string(100, 'y')},
        Typed{"Md5ControlKeysStored", "md5", "a\x01\x1b\x04b\r", "a\x01\x1b\x04b\r", 0,
              "a\x01\x1b\x04b"},
        Typed{"BcryptTakes72", "bcrypt", std::string(72, 'b') + "\r", std::string(72, 'b') + "\r",
              0, std::string(72, 'b')},
        Typed{"BcryptRefuses73", "bcrypt", std::string(73, 'b') + "\r", "", 1,
              "Password too long: bcrypt takes at most 72 bytes."}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillet::testing
