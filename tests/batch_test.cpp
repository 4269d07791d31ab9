// --batch, run as a user runs it: many users in one pass, all or nothing.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

using namespace std::string_literals;

// One successful run: the file before it, the list, and what the file and the output must be after
// it.
struct BatchRun {
    // Ends the test's name, so googletest wants it unique in its list and made of letters, digits
    // or underscores.
    const char* name;
    std::vector<std::string> options;
    std::string before;  // "-" for no file
    std::string list;
    // The listed users with their passwords in the clear. The hashes are salted and differ from
    // run to run, so the file can't be compared with a fixed text.
    std::vector<std::pair<std::string, std::string>> users;
    // The whole file, with NEW where the hash of a listed user stands.
    std::string after;
    std::string out;
};

class Batch : public ::testing::TestWithParam<BatchRun> {};

// Compares the complete file and the complete output, so that a lost comment, a moved line or an
// extra message fails the test as well as a wrong entry does.
TEST_P(Batch, SetsEveryListedUserInOnePass) {
    const BatchRun& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // For "-" the file is left out, and the run has to create it.
    if (c.before != "-") {
        write_file(pw, c.before);
    }
    write_file(dir / "list", c.list);
    std::vector<std::string> args{"--batch"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {pw, dir / "list"});
    Outcome r = run_script(args, "", inside(dir.path()));
    // Stops here on a failed run, whose file would only add misleading differences.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(with_new_entries(read_file(pw), c.users), c.after);
    // The new content must not leave a temporary file behind in the directory, which inside() is
    // also given.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "pw"}));
}

// In Replace the output follows the list, carol before bob, while the file keeps its own order,
// and only the first of two bob lines changes. A line is split at its first ':', so "b:::" sets
// the password "::" for b, and "c:" sets an empty one. New users are appended in the order of the
// list. A last line may lack its LF, and a CR at its end is dropped all the same. The 72 x's and
// the 8 digits are the longest passwords that bcrypt and des take.
INSTANTIATE_TEST_SUITE_P(
    Lists, Batch,
    ::testing::Values(
        BatchRun{"Replace",
                 {"--method=sha512", "--cost=1000"},
                 "# staff\nbob:old\n\ncarol:old\nbob:dup\n",
                 "carol:c pass\nbob:b:pass\n",
                 {{"bob", "b:pass"}, {"carol", "c pass"}},
                 "# staff\nbob:NEW\n\ncarol:NEW\nbob:dup\n",
                 "Changing password for user carol\nChanging password for user bob\n"},
        BatchRun{"Append",
                 {"--method=yescrypt", "--cost=1"},
                 "bob:old\n",
                 "zed:z\r\namy:a\r\n",
                 {{"zed", "z"}, {"amy", "a"}},
                 "bob:old\nzed:NEW\namy:NEW\n",
                 "Adding user zed\nAdding user amy\n"},
        BatchRun{"Mixed",
                 {},
                 "a:old\nb:old\n# end\n",
                 "# list\n\nc:3\nb:2\n\nd:4",
                 {{"c", "3"}, {"b", "2"}, {"d", "4"}},
                 "a:old\nb:NEW\n# end\nc:NEW\nd:NEW\n",
                 "Adding user c\nChanging password for user b\nAdding user d\n"},
        BatchRun{"CreateReplacesEverything",
                 {"-c", "--method=md5"},
                 "a:old\n# c\nb:old\n",
                 "b:2\nz:26\n",
                 {{"b", "2"}, {"z", "26"}},
                 "b:NEW\nz:NEW\n",
                 "Adding password for b.\nAdding password for z.\n"},
        BatchRun{"CreateNewFile",
                 {"--method=bcrypt", "--cost=4", "-c"},
                 "-",
                 "x:" + std::string(72, 'x'),
                 {{"x", std::string(72, 'x')}},
                 "x:NEW\n",
                 "Adding password for x.\n"},
        BatchRun{"ByteOrderMarkAndLastCrDropped",
                 {},
                 "bob:old\n",
                 "\xEF\xBB\xBFzed:z\r\namy:a\r",
                 {{"zed", "z"}, {"amy", "a"}},
                 "bob:old\nzed:NEW\namy:NEW\n",
                 "Adding user zed\nAdding user amy\n"},
        BatchRun{"DesTakesEight",
                 {"--method=des"},
                 "",
                 "a:12345678\n",
                 {{"a", "12345678"}},
                 "a:NEW\n",
                 "Adding user a\n"},
        BatchRun{"PasswordsWithColonsAndSpaces",
                 {"--method=sha256", "--cost=1000"},
                 "",
                 "a: x \nb:::\nc:\n",
                 {{"a", " x "}, {"b", "::"}, {"c", ""}},
                 "a:NEW\nb:NEW\nc:NEW\n",
                 "Adding user a\nAdding user b\nAdding user c\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// With --quiet both the "Changing" and the "Adding" message must be gone, so the list holds one
// user of each kind.
TEST(BatchRuns, ListFromStandardInputAndQuiet) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "a:old\n");
    Outcome r = run_script({"--batch", "--quiet", "--method=sha512", "--cost=1000", pw, "-"},
                           "a:1\nb:2\n", inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(with_new_entries(read_file(pw), {{"a", "1"}, {"b", "2"}}), "a:NEW\nb:NEW\n");
}

TEST(BatchRuns, ListFromATerminalIsNotEchoed) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "a:old\n");
    Session s({"--batch", "--method=sha512", "--cost=1000", pw, "-"}, inside(dir.path()));
    // Waits up to 500 times 10 ms, 5 s, for the run to turn the echo off. Text typed before that
    // would show on the screen and fail the test for the wrong reason.
    for (int i = 0; i < 500 && (s.settings().c_lflag & ECHO) != 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // The loop also ends when its time is up, so the state is checked once more.
    EXPECT_EQ(s.settings().c_lflag & ECHO, 0U);
    // The terminal turns each CR, the Enter key, into a line end. The byte 4 is Ctrl-D, which at
    // the start of a line ends the input.
    s.type("a:first secret\rb:second\r\x04");
    Outcome r = s.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty screen shows that neither the secrets nor the line ends were echoed.
    EXPECT_EQ(r.screen, "");
    EXPECT_EQ(r.err, "");
    // The run must hand the terminal back with the settings it had at the start.
    expect_same_settings(s.settings(), fresh_settings());
    EXPECT_EQ(with_new_entries(read_file(pw), {{"a", "first secret"}, {"b", "second"}}),
              "a:NEW\nb:NEW\n");
}

// Each listed user's entry keeps its method and cost without --method; new
// users get des. A password is checked against the method it gets.
TEST(BatchRuns, KeepEveryEntrysMethod) {
    // Four users, each with a different past: yescrypt, bcrypt, a 13-character des entry, and n
    // with no entry at all.
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // Only y's line ends in CRLF. The new entry must keep that ending, as the comparison below
    // expects.
    write_file(pw, "y:" + crypt_of("old", "$y$j75$abcdefghijklmnop") + "\r\nb:" +
                       crypt_of("old", "$2b$04$abcdefghijklmnopqrstuu") + "\nd:abcdefghijklm\n");
    // The passwords tell which method each was checked against: 72 bytes fit bcrypt but not des,
    // and y's 15 characters would be refused under des, which takes 8.
    write_file(dir / "list",
               "b:" + std::string(72, 'b') + "\ny:a long password\nd:12345678\nn:new\n");
    Outcome r = run_script({"--batch", "--quiet", pw, dir / "list"}, "", inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string content = read_file(pw);
    // The prefix holds the method and its cost, so this fails also when the method is kept but the
    // cost falls back to a default.
    EXPECT_TRUE(hash_of(content, "y").starts_with("$y$j75$")) << content;
    EXPECT_TRUE(hash_of(content, "b").starts_with("$2b$04$")) << content;
    // A des hash is 13 characters long, with no prefix to look for.
    EXPECT_EQ(hash_of(content, "d").size(), 13U) << content;
    EXPECT_EQ(hash_of(content, "n").size(), 13U) << content;
    EXPECT_EQ(with_new_entries(content, {{"y", "a long password"},
                                         {"b", std::string(72, 'b')},
                                         {"d", "12345678"},
                                         {"n", "new"}}),
              "y:NEW\r\nb:NEW\nd:NEW\nn:NEW\n");

    const std::string before = content;
    write_file(dir / "list", "n:x\nb:" + std::string(73, 'b') + "\n");
    r = run_script({"--batch", pw, dir / "list"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Line 2 of " + (dir / "list") +
                         ": Password too long: bcrypt takes at most 72 bytes.\n");
    EXPECT_EQ(read_file(pw), before);
}

// The hashing is done before the exclusive lock is taken: a --verify meanwhile
// does not wait, and an entry whose method another run changed meanwhile is
// hashed again by its new method once the batch holds the lock.
TEST(BatchRuns, HashBeforeTakingTheLock) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // Two costly entries keep the batch hashing for a while (about 0.7 s).
    const std::string costly = crypt_of("old", "$2b$14$abcdefghijklmnopqrstuu");
    // alice's entry has the form of a des hash, so the batch first hashes her password by des.
    // dave is not listed; his real hash is there for the --verify run.
    write_file(pw, "alice:abcdefghijklm\nbob:" + costly + "\ncarol:" + costly +
                       "\ndave:" + crypt_of("d", "ab") + "\n");
    write_file(dir / "list", "alice:batchpw\nbob:bb\ncarol:cc\n");
    Options options = inside(dir.path());
    // The batch needs no terminal, as its list comes from a file.
    options.terminal = false;
    Session batch({"--batch", "--quiet", pw, dir / "list"}, options);
    // A second thread is the sign that hashing has begun. Without this wait the two runs below
    // might be over before the batch has read the file, and would prove nothing.
    ASSERT_TRUE(wait_for_threads(batch, 2)) << batch.finish().err;
    Outcome v =
        run_script({"--verify", "--stdin", "--quiet", pw, "dave"}, "d\n", inside(dir.path()));
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.err, "");  // no "Waiting for passwd file ..."
    // Changes alice's method from des to yescrypt behind the batch's back. It needs the exclusive
    // lock, so it would have to wait if the batch held one while hashing.
    Outcome u = run_script({"--method=yescrypt", "--cost=1", "--stdin", "--quiet", pw, "alice"},
                           "from update\n", inside(dir.path()));
    EXPECT_EQ(u.status, 0) << u.err;
    // Empty for the same reason as above: no message about waiting for the file.
    EXPECT_EQ(u.err, "");
    // Leaves ample time for the two costly hashes on a slow or busy machine.
    Outcome r = batch.finish(60s);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string content = read_file(pw);
    // The method comes from the update in between and the password from the batch, so the des hash
    // made at first can't have been written.
    EXPECT_TRUE(hash_of(content, "alice").starts_with("$y$j75$")) << content;
    EXPECT_EQ(with_new_entries(content, {{"alice", "batchpw"}, {"bob", "bb"}, {"carol", "cc"}}),
              "alice:NEW\nbob:NEW\ncarol:NEW\ndave:" + crypt_of("d", "ab") + "\n");
}

// One list that must be refused, with the exact message.
struct Fault {
    const char* name;
    std::vector<std::string> options;
    std::string list;
    std::string err;  // "LIST" stands for the list's path
};

class BatchAllOrNothing : public ::testing::TestWithParam<Fault> {};

// Runs each list as an update and with -c. The second matters because a create replaces the whole
// file, so a refusal that came too late would lose every old entry.
TEST_P(BatchAllOrNothing, RefusesTheWholeListAndChangesNothing) {
    const Fault& c = GetParam();
    for (bool create : {false, true}) {
        // A new directory for each round, so that the second does not depend on what the first
        // left.
        ScratchDir dir;
        const std::string pw = dir / "pw";
        const std::string content = "a:old\n# c\nb:old\n";
        write_file(pw, content);
        write_file(dir / "list", c.list);
        std::vector<std::string> args{"--batch"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (create) {
            args.push_back("-c");
        }
        args.insert(args.end(), {pw, dir / "list"});
        Outcome r = run_script(args, "", inside(dir.path()));
        EXPECT_EQ(r.status, 1);
        std::string err = c.err;
        // Puts the path in place of the four letters of LIST. The search minds the case, so it
        // passes over the word "List" at the start of a message. A case without LIST would make
        // replace() throw.
        err.replace(err.find("LIST"), 4, dir / "list");
        EXPECT_EQ(r.err, err + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(pw), content);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "pw"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BatchAllOrNothing,
    ::testing::Values(
        Fault{"NoColon", {}, "a:1\nb\n", "Line 2 of LIST: no ':' between user and password."},
        Fault{"EmptyList", {}, "", "List LIST holds no entries."},
        Fault{"OnlyCommentsAndEmptyLines",
              {},
              "# nobody\n\n\r\n#a:1\n",
              "List LIST holds no entries."},
        Fault{"BadName",
              {},
              "a:1\n\nx\x04y:2\n",
              "Line 3 of LIST: Invalid user name: it must not contain ':', CR, LF or EOT, nor "
              "begin with '#' or '--'."},
        Fault{"CrInName",
              {},
              "a\rb:1\n",
              "Line 1 of LIST: Invalid user name: it must not contain ':', CR, LF or EOT, nor "
              "begin with '#' or '--'."},
        Fault{"Twice",
              {},
              "a:1\nb:2\n#\na:3\n",
              "Line 4 of LIST: user a is listed twice (first on line 1)."},
        Fault{"TooLongForDes",
              {},
              "a:1\nb:123456789\n",
              "Line 2 of LIST: Password too long: des takes at most 8 bytes."},
        Fault{"TooLongForBcrypt",
              {"--method=bcrypt", "--cost=4"},
              "a:" + std::string(73, 'p'),
              "Line 1 of LIST: Password too long: bcrypt takes at most 72 bytes."},
        Fault{"TooLongForSha512",
              {"--method=sha512"},
              "a:1\nb:" + std::string(256, 'p'),
              "Line 2 of LIST: Password too long: sha512 takes at most 255 bytes."},
        Fault{"NulByte",
              {"--method=sha512"},
              "a:1\nb:x\0y\n"s,
              "Line 2 of LIST: Password holds a NUL byte, which sha512 cannot take."}),
    [](const auto& p) { return std::string(p.param.name); });

// A list that can't be opened is named with the system's error, and the password file stays as it
// was.
TEST(BatchRefusals, MissingListIsReported) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "a:old\n");
    Outcome r = run_script({"--batch", pw, dir / "nolist"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not read list " + (dir / "nolist") + ": No such file or directory\n");
    EXPECT_EQ(read_file(pw), "a:old\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

// The list has no path here, so the message says "standard input" and not "-".
TEST(BatchRefusals, ListFromStandardInputIsNamedSo) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "a:old\n");
    Outcome r = run_script({"--batch", pw, "-"}, "a:1\nnone\n", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Line 2 of standard input: no ':' between user and password.\n");
    EXPECT_EQ(read_file(pw), "a:old\n");
}

// Without -c a missing file is an error that points to the option, and the run must not leave an
// empty file behind.
TEST(BatchRefusals, MissingPasswordFileWithoutCreate) {
    ScratchDir dir;
    write_file(dir / "list", "a:1\n");
    Outcome r = run_script({"--batch", dir / "pw", dir / "list"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open passwd file " + (dir / "pw") +
                         " for reading.\nUse -c option to create new one.\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"list"});
}

// A large list checks that hashes made side by side end up with the right users: each has a
// different password, and all are compared in the end.
TEST(BatchRuns, ManyUsersGetDistinctSaltsAndTheirOwnPasswords) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    std::string before;
    std::string list;
    for (int i = 0; i < 2000; ++i) {
        // Only the even numbers are in the file beforehand, so 1000 users are replaced and 1000
        // appended, mixed in the list.
        if (i % 2 == 0) {
            before += "user" + std::to_string(i) + ":old\n";
        }
        list += "user" + std::to_string(i) + ":pass" + std::to_string(i) + "\n";
    }
    write_file(pw, before);
    write_file(dir / "list", list);
    Outcome r =
        run_script({"--batch", "--quiet", "--method=sha512", "--cost=1000", pw, dir / "list"}, "",
                   inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string content = read_file(pw);
    std::set<std::string> salts;
    std::string expected;
    // The even users keep their places in the file; the odd ones follow in the order of the list.
    for (int i = 0; i < 2000; i += 2) {
        expected += "user" + std::to_string(i) + ":NEW\n";
    }
    for (int i = 1; i < 2000; i += 2) {
        expected += "user" + std::to_string(i) + ":NEW\n";
    }
    std::vector<std::pair<std::string, std::string>> users;
    for (int i = 0; i < 2000; ++i) {
        const std::string user = "user" + std::to_string(i);
        const std::string hash = hash_of(content, user);
        // Cuts off the digest after the last '$'. What is left is method, rounds and salt, and as
        // the first two are the same for all, 2000 different texts mean 2000 different salts.
        salts.insert(hash.substr(0, hash.rfind('$')));
        users.emplace_back(user, "pass" + std::to_string(i));
    }
    EXPECT_EQ(salts.size(), 2000U);
    EXPECT_EQ(with_new_entries(content, users), expected);
}

// yescrypt at cost 8 takes 128 MiB per hash. Under a limit of the address
// space that holds one such hash but not two, the run hashes on as many
// threads as fit; under one too small for a single hash it says so. What the
// run has mapped already (a long list: comment lines) counts against the
// limit.
struct MemoryLimit {
    const char* name;
    // The limit of the address space in MiB.
    long mib;
    std::string err;              // "" for a run that succeeds
    std::size_t comment_mib = 0;  // of comment lines in the list
};

class BatchUnderMemoryLimit : public ::testing::TestWithParam<MemoryLimit> {};

TEST_P(BatchUnderMemoryLimit, FitsItsThreadsOrRunsOutOfMemory) {
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer reserves far more address space than these limits allow.
    GTEST_SKIP() << "AddressSanitizer cannot run under a limit of the address space";
#endif
    const MemoryLimit& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "a:old\n");
    std::string list = "a:1\nb:2\nc:3\n";
    // '#', 1022 letters and LF make 1024 bytes, so 1024 such lines are 1 MiB, and a comment_mib of
    // 100 adds 102400 lines.
    const std::string comment = "#" + std::string(1022, 'x') + "\n";
    for (std::size_t i = 0; i < c.comment_mib * 1024; ++i) {
        list += comment;
    }
    write_file(dir / "list", list);
    list.clear();
    Options options = inside(dir.path());
    // prlimit sets the limit for the program it then starts, so the test itself is not bound by
    // it. It takes bytes: 200 shifted left by 20 is 209715200. The "--" ends its own options, so
    // those of the run are not taken for them.
    options.prefix = {"prlimit", "--as=" + std::to_string(c.mib << 20), "--"};
    Outcome r = run_script(
        {"--batch", "--quiet", "--method=yescrypt", "--cost=8", pw, dir / "list"}, "", options);
    // Checked on success too: running on fewer threads than wanted is no reason for a message.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    if (c.err.empty()) {
        EXPECT_EQ(with_new_entries(read_file(pw), {{"a", "1"}, {"b", "2"}, {"c", "3"}}),
                  "a:NEW\nb:NEW\nc:NEW\n");
    } else {
        // Running out of memory must come before any change to the file.
        EXPECT_EQ(read_file(pw), "a:old\n");
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "pw"}));
}

// One hash takes 128 MiB and two take 256, so 200 has room for one only and 100 for none.
INSTANTIATE_TEST_SUITE_P(Limits, BatchUnderMemoryLimit,
                         ::testing::Values(MemoryLimit{"RoomForOneHash", 200, ""},
                                           MemoryLimit{"NoRoomForOneHash", 100, "Out of memory.\n"},
                                           // Room for two hashes but for the list.
                                           MemoryLimit{"RoomForOneHashBesideALongList", 400, "",
                                                       100}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillet::testing
