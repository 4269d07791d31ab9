// --verify and --delete, run as a user runs them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fd.hpp"
#include "file/change.hpp"
#include "file/journal.hpp"
#include "kit_fixture.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

using namespace std::string_literals;

// One case, run both from standard input and at a terminal. The hash is the text after "alice:" in
// the file, and typed is the answer without its line end, which each test adds.
struct Check {
    const char* name;
    std::string hash;  // alice's stored hash
    std::string typed;
    // For missing, the hash is stored under bob instead of alice, so the file has a usable entry,
    // though not one for the user asked about.
    enum { right, wrong, missing } outcome;
};

// At 200 bytes this stays under the 255 that sha512 takes, so the answer is hashed and not
// refused. LONG + "x" differs only in its 201st byte, so a check that cut the answer at 200 would
// wrongly accept it.
const std::string LONG = std::string(200, 'L');

class Verify : public ::testing::TestWithParam<Check> {};

// Puts alice_line, given without a line end, before a second alice entry whose password is
// "second". No case types that password, so a verify that used the later entry would fail all the
// cases expected to be right.
std::string file_with(const std::string& alice_line) {
    return "# users\nbob:" + crypt_of("bob", "ab") + "\n" + alice_line +
           "\nalice:" + crypt_of("second", "$6$x") + "\n";
}

// before_message is what the run writes to standard output before its verdict: nothing with
// --stdin, "\r\n" at a terminal. The verdict "correct" goes to standard output, while "wrong" and
// "not found" go to standard error.
void expect_outcome(const Outcome& r, const Check& c, const std::string& pw,
                    const std::string& before_message) {
    switch (c.outcome) {
        case Check::right:
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, before_message + "Password for user alice is correct.\n");
            break;
        case Check::wrong:
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, before_message);
            // Only the end is compared, since a terminal run has its "Password:" prompt on
            // standard error before the verdict.
            EXPECT_TRUE(r.err.ends_with("Password for user alice is wrong.\n")) << r.err;
            break;
        case Check::missing:
            EXPECT_EQ(r.status, 1);
            // before_message plays no part here: without an entry the run ends before it asks, so
            // no line end is written even at a terminal.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "User alice not found in passwd file " + pw + ".\n");
            break;
    }
}

TEST_P(Verify, FromStandardInputChecksTheFirstEntryAndWritesNothing) {
    const Check& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // The missing case types "pw", which is right for bob's hash; the run must still report that
    // alice has no entry.
    const std::string content =
        c.outcome == Check::missing ? "bob:" + c.hash + "\n" : file_with("alice:" + c.hash);
    write_file(pw, content);
    // Taken after the test's own write and before the run, so that a difference can only come from
    // the run.
    const FileSnapshot snapshot(pw);
    Outcome r =
        run_script({"--verify", "--stdin", pw, "alice"}, c.typed + "\n", inside(dir.path()));
    expect_outcome(r, c, pw, "");
    if (c.outcome != Check::missing) {
        // expect_outcome accepts any text before the "wrong" message; this exact comparison adds
        // that --stdin writes no prompt.
        EXPECT_EQ(r.err, c.outcome == Check::right ? "" : "Password for user alice is wrong.\n");
    }
    EXPECT_TRUE(snapshot.untouched());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

TEST_P(Verify, AtTheTerminalAsksOnceWithoutEcho) {
    const Check& c = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw,
               c.outcome == Check::missing ? "bob:" + c.hash + "\n" : file_with("alice:" + c.hash));
    Session s({"--verify", pw, "alice"}, inside(dir.path()));
    if (c.outcome != Check::missing) {  // without an entry, no prompt
        ASSERT_TRUE(s.wait_for("Password:"));
        s.type(c.typed + "\r");
    }
    Outcome r = s.finish();
    // The "\r\n" stands for the line end the run writes once the hidden answer is in.
    expect_outcome(r, c, pw, "\r\n");
    if (c.outcome != Check::missing) {
        EXPECT_TRUE(r.err.starts_with("Password:")) << r.err;
    }
    EXPECT_EQ(r.screen, "");
    // The run turns echo off to ask, so the terminal must have its first settings back after a
    // right, a wrong and a missing entry alike.
    expect_same_settings(s.settings(), fresh_settings());
}

// The wrong cases sit close to a match. "s3cre" lacks one letter, "pw " has a space that must not
// be trimmed, and "Pw" differs in case. "*", "!" and the garbage are typed exactly as stored, so
// comparing plain text would let them in. LockedHash holds the right hash after a "!", which must
// not be skipped, and an empty hash must not accept an empty password.
INSTANTIATE_TEST_SUITE_P(
    Entries, Verify,
    ::testing::Values(
        Check{"DesRight", crypt_of("s3cret", "xy"), "s3cret", Check::right},
        Check{"DesWrong", crypt_of("s3cret", "xy"), "s3cre", Check::wrong},
        Check{"DesEightKeysCount", crypt_of("12345678", "xy"), "12345678", Check::right},
        Check{"Md5Right", crypt_of("pw", "$1$abcdefgh"), "pw", Check::right},
        Check{"Sha256Right", crypt_of("pw", "$5$abcdefgh"), "pw", Check::right},
        Check{"Sha512Right", crypt_of("pw", "$6$rounds=1000$abcdefgh"), "pw", Check::right},
        Check{"Sha512Wrong", crypt_of("pw", "$6$abcdefgh"), "Pw", Check::wrong},
        Check{"Sha512Long", crypt_of(LONG, "$6$abcdefgh"), LONG, Check::right},
        Check{"Sha512LongWrongAtTheEnd", crypt_of(LONG, "$6$abcdefgh"), LONG + "x", Check::wrong},
        Check{"BcryptRight", crypt_of("pw", "$2b$04$abcdefghijklmnopqrstuu"), "pw", Check::right},
        Check{"YescryptRight", crypt_of("pw", "$y$j75$abcdefgh"), "pw", Check::right},
        Check{"YescryptWrong", crypt_of("pw", "$y$j75$abcdefgh"), "pw ", Check::wrong},
        Check{"LockedStar", "*", "", Check::wrong},
        Check{"LockedStarTyped", "*", "*", Check::wrong},
        Check{"LockedBang", "!", "", Check::wrong},
        Check{"LockedBangTyped", "!", "!", Check::wrong},
        Check{"LockedHash", "!" + crypt_of("pw", "$6$abcdefgh"), "pw", Check::wrong},
        Check{"Empty", "", "", Check::wrong},
        Check{"Garbage", "not a hash at all", "not a hash at all", Check::wrong},
        Check{"Missing", crypt_of("pw", "ab"), "pw", Check::missing}),
    [](const auto& p) { return std::string(p.param.name); });

// Typing "one" succeeds although ":extra" follows the hash, so the hash ends at the next colon.
// "two" belongs to the later duplicate, and "c", "s" and "x" to a comment, a name after a space
// and the longer name alice2. Each of these would give status 0 if its line were taken for alice's
// entry.
TEST(VerifyRuns, TakesTheFirstEntryAndOnlyAnEntry) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "#alice:" + crypt_of("c", "ab") + "\n alice:" + crypt_of("s", "ab") +
                       "\nalice2:" + crypt_of("x", "ab") + "\nalice:" + crypt_of("one", "ab") +
                       ":extra\nalice:" + crypt_of("two", "ab") + "\n");
    for (const auto& [typed, status] : std::vector<std::pair<std::string, int>>{
             {"one", 0}, {"two", 1}, {"c", 1}, {"s", 1}, {"x", 1}}) {
        Outcome r = run_script({"--verify", "--stdin", pw, "alice"}, typed + "\n");
        EXPECT_EQ(r.status, status) << typed << r.err;
    }
}

// A line with the bare name and no colon still counts as alice's entry: the answer is "wrong", not
// "not found", and the empty password typed here does not match the absent hash.
TEST(VerifyRuns, EntryWithoutHashFieldIsWrong) {
    ScratchDir dir;
    write_file(dir / "pw", "alice\n");
    Outcome r = run_script({"--verify", "--stdin", dir / "pw", "alice"}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Password for user alice is wrong.\n");
}

// The stored hash is made from typed with setting, whose form also selects the method and so the
// limits on the answer.
struct LongAnswer {
    const char* name;
    std::string setting;
    std::string typed;
    int status;
    // Compared with the end of standard error. For an accepted answer it is the prompt itself,
    // which shows that no message came after it.
    std::string err_end;
};

class VerifyAnswerRules : public ::testing::TestWithParam<LongAnswer> {};

TEST_P(VerifyAnswerRules, FollowTheStoredMethod) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string full = GetParam().typed;
    // The hash comes from the same answer that is typed below, so a status of 1 comes from the
    // method's rule on answers and not from a different password. The message in err_end tells
    // which rule.
    write_file(pw, "alice:" + crypt_of(full, GetParam().setting) + "\n");
    Session s({"--verify", pw, "alice"}, inside(dir.path()));
    ASSERT_TRUE(s.wait_for("Password:"));
    s.type(full + "\r");
    Outcome r = s.finish();
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_TRUE(r.err.ends_with(GetParam().err_end)) << r.err;
    EXPECT_EQ(r.screen, "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VerifyAnswerRules,
    ::testing::Values(
        // des: 8 keys count; the rest, up to Enter, is dropped.
        LongAnswer{"DesFirstEightKeysCount", "ab", "12345678-and-more", 0, "Password:"},
        LongAnswer{"DesNulRefused", "ab", std::string("a\0secret", 8), 1,
                   "Password holds a NUL byte, which des cannot take.\n"},
        LongAnswer{"Sha512TakesAllUpTo255", "$6$abcdefgh", std::string(255, 'p'), 0, "Password:"},
        LongAnswer{"Sha512Refuses256", "$6$abcdefgh", std::string(256, 'p'), 1,
                   "Password too long: sha512 takes at most 255 bytes.\n"},
        LongAnswer{"BcryptTakes72", "$2b$04$abcdefghijklmnopqrstuu", std::string(72, 'p'), 0,
                   "Password:"},
        LongAnswer{"BcryptRefuses73", "$2b$04$abcdefghijklmnopqrstuu", std::string(73, 'p'), 1,
                   "Password too long: bcrypt takes at most 72 bytes.\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(VerifyRuns, MissingFileIsReported) {
    ScratchDir dir;
    Outcome r = run_script({"--verify", "--stdin", dir / "pw", "alice"}, "x\n");
    EXPECT_EQ(r.status, 1);
    // This message gives the system's reason, where --delete on a missing file points to the -c
    // option instead.
    EXPECT_EQ(r.err, "Could not open passwd file " + (dir / "pw") +
                         " for reading: No such file or directory\n");
    EXPECT_FALSE(exists(dir / "pw"));
}

// The test holds a lock on the file while a run checks a password.
class Locked {
public:
    // Without LOCK_NB in how, this blocks until the lock is free. O_CLOEXEC matters for more than
    // tidiness: a flock lock belongs to the open file, so a run that inherited the descriptor
    // would keep the lock held after release().
    Locked(const std::string& path, int how) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, how), 0);
    }
    ~Locked() { release(); }
    // Closing the descriptor drops the lock. Setting fd_ to -1 lets a test release early and the
    // destructor call this again without closing a number that may be in use elsewhere by then.
    void release() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

TEST(VerifyRuns, SharesTheLockWithReadersAndWaitsForAWriter) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:" + crypt_of("pw", "ab") + "\n");
    {
        // The block must end before the writer below is made. Two separate opens of a file
        // conflict under flock even within one process, so LOCK_EX would wait forever for this
        // shared lock.
        Locked reader(pw, LOCK_SH);
        Outcome r = run_script({"--verify", "--stdin", pw, "alice"}, "pw\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");  // no waiting beside another reader
    }
    Locked writer(pw, LOCK_EX);
    Options options;
    options.terminal = false;
    options.input = "pw\n";
    Session s({"--verify", "--stdin", pw, "alice"}, options);
    // Seeing the waiting line first proves that the run met the writer's lock; releasing earlier
    // could let it through without ever waiting.
    ASSERT_TRUE(s.wait_for(waiting_line(pw)));
    writer.release();
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Password for user alice is correct.\n");
}

// A journal that a run which ended left is recovered by --verify only under
// the exclusive lock: while another reader holds a shared lock, the verify
// waits, and neither the file nor the journal changes until the reader is
// done.
TEST(VerifyRuns, RecoversAJournalOnlyUnderTheExclusiveLock) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string old = "alice:" + crypt_of("pw", "ab") + "\n";
    const std::string next = "alice:" + crypt_of("new", "cd") + "\n";
    write_file(pw, old);
    const std::string journal = journal::path_for(pw);
    {
        Fd fd(::open(pw.c_str(), O_RDWR | O_CLOEXEC));
        const Content content(next);
        const Difference change = find_change(fd.get(), "passwd file " + pw, content);
        // Not finished: it stays, as after a run killed while it wrote the file.
        ASSERT_TRUE(
            journal::Journal::write(journal, change, content, fd.get(), "passwd file " + pw, false)
                .made());
    }
    Locked reader(pw, LOCK_SH);
    Options options;
    options.terminal = false;
    options.input = "new\n";
    Session s({"--verify", "--stdin", pw, "alice"}, options);
    ASSERT_TRUE(s.wait_for(waiting_line(pw), 10s)) << s.err();
    EXPECT_EQ(read_file(pw), old);
    EXPECT_TRUE(exists(journal));
    reader.release();
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              waiting_line(pw) + "Recovered an interrupted update of passwd file " + pw + ".\n");
    EXPECT_EQ(r.out, "Password for user alice is correct.\n");
    EXPECT_EQ(read_file(pw), next);
    EXPECT_FALSE(exists(journal));
}

// A file at the shared journal's name that no run may trust (anyone may write
// it) is no journal to recover: the verify shares the lock with another
// reader as ever, without waiting, and leaves the file alone.
TEST(VerifyRuns, AnUntrustedSharedJournalIsNoReasonToWait) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string tmp = make_dir(dir, "tmp", 0700);
    write_file(pw, "alice:" + crypt_of("pw", "ab") + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(pw.c_str(), &st), 0);
    // The name is keyed by the file's device and inode numbers, not by its path: device 5 and
    // inode 77 give "quillet-journal-5-77". It must match exactly, or the run would not meet this
    // file at all.
    const std::string shared =
        tmp + "/quillet-journal-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
    write_file(shared, "anyone's\n");
    // Set explicitly, since a umask could have removed the write bits for others on which this
    // case depends.
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    // Held until the test ends, so a run that asked for the exclusive lock could not finish and
    // report success below.
    Locked reader(pw, LOCK_SH);
    Outcome r = run_script({"--verify", "--stdin", pw, "alice"}, "pw\n", with_tmp(tmp));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Password for user alice is correct.\n");
    EXPECT_EQ(read_file(shared), "anyone's\n");
}

// A verify that waits at its prompt holds no lock: an update of the file
// goes through at once (no "Waiting" line), and the verify then checks the
// entry it read before it asked.
TEST(VerifyRuns, HoldsNoLockWhileItAsks) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:" + crypt_of("pw", "ab") + "\nbob:" + crypt_of("b", "cd") + "\n");
    Session verify({"--verify", pw, "alice"}, inside(dir.path()));
    ASSERT_TRUE(verify.wait_for("Password:"));
    // This changes bob's entry alone, so "pw" remains alice's password when the waiting verify
    // gets its answer.
    Outcome update = run_script({"--stdin", pw, "bob"}, "new\n", inside(dir.path()));
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.err, "");
    {
        // With LOCK_NB a lock still held makes the constructor's check fail instead of hanging the
        // test. The block gives the lock back before the verify goes on.
        Locked writer(pw, LOCK_EX | LOCK_NB);  // nothing holds it either
    }
    verify.type("pw\r");
    Outcome r = verify.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Password for user alice is correct.\n")) << r.out;
}

// One file before and after a deletion of alice. Cases that leave out keeps_inode expect the file
// to be the same inode afterwards.
struct Deletion {
    const char* name;
    std::string before;
    std::string after;  // "" with found false: unchanged
    bool found;
    bool keeps_inode = true;  // in place (a cut at the end, or no change); else by rename
};

class Delete : public ::testing::TestWithParam<Deletion> {};

TEST_P(Delete, RemovesEveryEntryOfTheUserThroughATemporaryFile) {
    const Deletion& d = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, d.before);
    // The mode is compared after the run, so a file replaced by rename must have been given this
    // mode too, not just one cut in place.
    ASSERT_EQ(::chmod(pw.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(pw.c_str(), &before), 0);
    // The input is empty because --delete asks for no password.
    Outcome r = run_script({"--delete", pw, "alice"}, "", inside(dir.path()));
    if (d.found) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Deleting user alice\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(pw), d.after);
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "User alice not found in passwd file " + pw + ".\n");
        EXPECT_EQ(read_file(pw), d.before);
    }
    struct stat after {};
    ASSERT_EQ(::stat(pw.c_str(), &after), 0);
    // Checked in both directions: a cut at the end must keep the inode, and a replacement must
    // change it.
    EXPECT_EQ(after.st_ino == before.st_ino, d.keeps_inode);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});  // no temporary file left
}

// Whether bytes after an entry must move decides the way. In "Last" the 22 bytes are cut to the
// first 14 and the inode stays, while in "First" the lines of bob and carol move up and the file
// is replaced. "Duplicates" shows that a bare "alice" and an entry with a further field go as
// well; "Missing" shows that a comment, a leading space, another case and a longer name do not
// count.
INSTANTIATE_TEST_SUITE_P(
    Files, Delete,
    ::testing::Values(
        Deletion{"First", "alice:a\nbob:b\ncarol:c\n", "bob:b\ncarol:c\n", true, false},
        Deletion{"Middle", "# c\nbob:b\n\nalice:a\ncarol:c\n", "# c\nbob:b\n\ncarol:c\n", true,
                 false},
        Deletion{"Last", "bob:b\ncarol:c\nalice:a\n", "bob:b\ncarol:c\n", true},
        Deletion{"LastWithoutLineEnd", "bob:b\nalice:a", "bob:b\n", true},
        Deletion{"Only", "alice:a\n", "", true},
        Deletion{"Duplicates", "alice:1\nbob:b\nalice:2:x\nalice\ncarol:c\nalice:3\n",
                 "bob:b\ncarol:c\n", true, false},
        Deletion{"Missing", "bob:b\n#alice:a\n alice:x\nAlice:y\nalice2:z\n\n", "", false},
        Deletion{"EmptyFile", "", "", false}),
    [](const auto& p) { return std::string(p.param.name); });

// If only the first entry were removed, "alice:2" would become the live one, and the verify would
// say "wrong" in place of "not found".
TEST(DeleteRuns, LaterDuplicateDoesNotComeBack) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:1\nalice:2\n");
    EXPECT_EQ(run_script({"--delete", pw, "alice"}, "").status, 0);
    EXPECT_EQ(read_file(pw), "");
    Outcome r = run_script({"--verify", "--stdin", pw, "alice"}, "x\n");
    EXPECT_EQ(r.err, "User alice not found in passwd file " + pw + ".\n");
    r = run_script({"--delete", pw, "alice"}, "");
    EXPECT_EQ(r.status, 1);
}

TEST(DeleteRuns, RefusesABadUserNameAndAMissingFile) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    Outcome r = run_script({"--delete", pw, "alice"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open passwd file " + pw +
                         " for reading.\nUse -c option to create new one.\n");
    write_file(pw, "a:b\n");
    r = run_script({"--delete", pw, "a:b"}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Invalid user name: it must not contain ':', CR, LF or EOT, nor begin with '#' or '--'.\n");
    EXPECT_EQ(read_file(pw), "a:b\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

TEST(DeleteRuns, WaitsForTheLock) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:a\nbob:b\n");
    // A shared lock is enough to hold the deletion back, which shows that --delete asks for the
    // exclusive one, unlike --verify without a journal.
    Locked reader(pw, LOCK_SH);
    Options options = inside(dir.path());
    options.terminal = false;
    Session s({"--delete", pw, "alice"}, options);
    ASSERT_TRUE(s.wait_for(waiting_line(pw)));
    // The waiting line has been seen and the reader still holds its lock, so this shows that
    // nothing is written before the lock is won.
    EXPECT_EQ(read_file(pw), "alice:a\nbob:b\n");
    reader.release();
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(pw), "bob:b\n");
}

}  // namespace
}  // namespace quillet::testing
