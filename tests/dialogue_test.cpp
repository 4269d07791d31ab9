// Create mode and the password dialogue, at a real terminal and from a script.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

using namespace std::string_literals;

TEST(CreateMode, MakesTheFileWithOneEntryWithoutEcho) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    Session s({"-c", pw, "alice"}, inside(dir.path()));
    ASSERT_TRUE(s.wait_for(FIRST_PROMPT));
    s.type("s3cret\r");
    ASSERT_TRUE(s.wait_for(SECOND_PROMPT));
    s.type("s3cret\r");
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Adding password for alice.\n\r\n\r\n");
    EXPECT_EQ(r.err, PROMPTS);
    EXPECT_EQ(r.screen, "");  // nothing typed was shown
    expect_same_settings(s.settings(), fresh_settings());
    EXPECT_TRUE(is_only_entry(read_file(pw), "alice", "s3cret"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});  // no temporary file
}

// The one new entry moves what stays: the file is replaced by rename.
TEST(CreateMode, ReplacesAnExistingFileByANewOneWithItsMode) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "# list\nbob:abcdefghijklm\ncarol:abcdefghijklm\n");
    ASSERT_EQ(::chmod(pw.c_str(), 0604), 0);
    struct stat before {};
    ASSERT_EQ(::stat(pw.c_str(), &before), 0);
    Outcome r = run_dialogue({"-c", pw, "alice"}, {"x\r", "x\r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_only_entry(read_file(pw), "alice", "x"));
    struct stat after {};
    ASSERT_EQ(::stat(pw.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0604U);
}

TEST(CreateMode, NewFileModeIsWhatTheUmaskGives) {
    ScratchDir dir;
    mode_t old = ::umask(027);
    Outcome r = run_script({"-c", dir / "pw", "alice"}, "a\na\n");
    ::umask(old);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "pw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
}

TEST(CreateMode, UnwritablePlaceIsReportedBeforeAnyPrompt) {
    ScratchDir dir;
    const std::string pw = dir / "missing/pw";
    Outcome r = run_dialogue({"-c", pw, "alice"}, {"x\r", "x\r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open passwd file " + pw +
                         " for writing.\nfopen: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(dir.entries().empty());
}

// A create run that waited for the lock of a new file, which the run holding
// it made and removed on its failure, writes a file of its own at the name.
TEST(CreateMode, WaitingForAFailedCreateWritesTheFileThatStays) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string waiting = waiting_line(pw);
    Session first({"-c", pw, "alice"}, inside(dir.path()));
    ASSERT_TRUE(first.wait_for(FIRST_PROMPT));
    Options options = inside(dir.path());
    options.terminal = false;
    options.input = "b\nb\n";
    Session second({"-c", pw, "bob"}, options);
    ASSERT_TRUE(second.wait_for(waiting));
    first.type("one\r");
    ASSERT_TRUE(first.wait_for(SECOND_PROMPT));
    first.type("two\r");
    EXPECT_EQ(first.finish().status, 1);

    Outcome r = second.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, waiting + PROMPTS);
    EXPECT_TRUE(is_only_entry(read_file(pw), "bob", "b"));
}

struct Mismatch {
    const char* name;
    std::string first, second;
};

class CreateMismatch : public ::testing::TestWithParam<Mismatch> {};

TEST_P(CreateMismatch, KeepsAnOldFileAndLeavesNoNewOne) {
    ScratchDir dir;
    const std::string old_content = "bob:abcdefghijklm\n";
    write_file(dir / "old", old_content);
    for (const char* file : {"old", "new"}) {
        Session s({"-c", dir / file, "alice"}, inside(dir.path()));
        ASSERT_TRUE(s.wait_for(FIRST_PROMPT));
        s.type(GetParam().first);
        ASSERT_TRUE(s.wait_for(SECOND_PROMPT));
        s.type(GetParam().second);
        Outcome r = s.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(PROMPTS) + "They don't match, sorry.\n");
        EXPECT_EQ(r.out, "Adding password for alice.\n\r\n\r\n");
        expect_same_settings(s.settings(), fresh_settings());
    }
    EXPECT_EQ(read_file(dir / "old"), old_content);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old"});
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateMismatch,
                         ::testing::Values(Mismatch{"letter_case", "Secret\r", "secret\r"},
                                           Mismatch{"prefix", "secre\r", "secret\r"},
                                           Mismatch{"empty_and_not", "\r", "x\r"},
                                           Mismatch{"backspace_not_editing", "ab\x08\r", "a\r"}),
                         [](const auto& info) { return info.param.name; });

// Keys typed at each prompt, and the password they must give.
struct Keys {
    const char* name;
    std::string first, second;
    std::string password;
};

class TerminalKeys : public ::testing::TestWithParam<Keys> {};

TEST_P(TerminalKeys, GiveThePassword) {
    ScratchDir dir;
    Outcome r = run_dialogue({"-c", dir / "pw", "alice"}, {GetParam().first, GetParam().second});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.screen, "");
    EXPECT_TRUE(is_only_entry(read_file(dir / "pw"), "alice", GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalKeys,
    ::testing::Values(Keys{"enter_is_cr", "pass\r", "pass\r", "pass"},
                      Keys{"enter_is_lf", "pass\n", "pass\n", "pass"},
                      Keys{"both_empty", "\r", "\r", ""},
                      // Only Enter ends the answer; the keys after the 8th are dropped.
                      Keys{"keys_after_eighth_dropped", "Tr0ub4dor3\r", "Tr0ub4dor3\r", "Tr0ub4do"},
                      Keys{"backspace_stored",
                           "a\x08"
                           "b\r",
                           "a\x08"
                           "b\r",
                           "a\x08"
                           "b"},
                      // Control keys other than the signal keys (Ctrl-C, Ctrl-\, Ctrl-Z).
                      Keys{"other_control_keys_stored", "\x01\x02\x12\x17\x0f\r",
                           "\x01\x02\x12\x17\x0f\r", "\x01\x02\x12\x17\x0f"},
                      Keys{"eof_and_flow_keys_stored", "\x04\x13\x11\x16\r", "\x04\x13\x11\x16\r",
                           "\x04\x13\x11\x16"},
                      Keys{"escape_stored", "\x1b[A\r", "\x1b[A\r", "\x1b[A"}),
    [](const auto& info) { return info.param.name; });

// A des answer longer than 8 characters typed at the terminal: the first 8
// are the password, and the run says so after the dialogue; not for answers
// that fit, for other methods, for answers that differ or from a script.
TEST(DesAnswers, CutAtTheTerminalAreSaidToBeCut) {
    const std::string cut =
        "des keeps only the first 8 characters; --method=yescrypt keeps them all.\n";
    ScratchDir dir;
    const std::string pw = dir / "pw";
    Outcome r = run_dialogue({"-c", pw, "alice"}, {"Tr0ub4dor3\r", "Tr0ub4do\r"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, PROMPTS + cut);
    EXPECT_TRUE(is_only_entry(read_file(pw), "alice", "Tr0ub4do"));
    r = run_dialogue({pw, "alice"}, {"12345678\r", "12345678\r"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, PROMPTS);
    r = run_dialogue({"--method=yescrypt", pw, "bob"}, {"Tr0ub4dor3\r", "Tr0ub4dor3\r"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, PROMPTS);
    const std::string before = read_file(pw);
    r = run_dialogue({pw, "alice"}, {"123456789\r", "x\r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, PROMPTS + "They don't match, sorry.\n"s);
    EXPECT_EQ(read_file(pw), before);
    r = run_script({pw, "alice"}, "123456789\n123456789\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("des keeps"), std::string::npos) << r.err;
    EXPECT_TRUE(hash_matches(hash_of(read_file(pw), "alice"), "12345678"));
}

// Keys typed in pieces, each once the run has read the piece before: Enter
// typed after the 8th key still ends that answer, and the keys past the 8th
// become no answer of their own.
struct Pieces {
    const char* name;
    std::vector<std::string> pieces;  // typed at each prompt
    std::string password;
    std::string said = {};  // on standard error after the prompts
};

class KeysInPieces : public ::testing::TestWithParam<Pieces> {};

// The bytes the run has read so far (rchar), or -1 when the system does not
// say (only root may read the /proc files of a run that is not dumpable).
long long bytes_read(pid_t pid) {
    std::istringstream io(read_file("/proc/" + std::to_string(pid) + "/io"));
    std::string field;
    long long n = -1;
    while (io >> field && field != "rchar:") {
    }
    io >> n;
    return n;
}

// Types `piece` and waits until the run has read it and waits for more.
::testing::AssertionResult type_and_wait(Session& s, const std::string& piece) {
    const long long before = bytes_read(s.pid());
    s.type(piece);
    const long long after = before + static_cast<long long>(piece.size());
    for (int i = 0; i < 2000 && before >= 0; ++i) {
        const long long now = bytes_read(s.pid());
        if (now < 0 || now >= after) {
            break;  // read, or the run has ended
        }
        ::usleep(10000);
    }
    if (!s.wait_reading_input()) {
        return ::testing::AssertionFailure() << "the run does not read after " << piece;
    }
    return ::testing::AssertionSuccess();
}

TEST_P(KeysInPieces, EndTheAnswerOnlyAtEnter) {
    ScratchDir dir;
    Session s({"-c", dir / "pw", "alice"}, inside(dir.path()));
    for (const char* prompt : {FIRST_PROMPT, SECOND_PROMPT}) {
        ASSERT_TRUE(s.wait_for(prompt)) << s.err();
        const std::vector<std::string>& pieces = GetParam().pieces;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            ASSERT_TRUE(type_and_wait(s, pieces[i])) << s.err();
        }
        s.type(pieces.back());
    }
    Outcome r = s.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, PROMPTS + GetParam().said);
    EXPECT_EQ(r.screen, "");
    EXPECT_TRUE(is_only_entry(read_file(dir / "pw"), "alice", GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeysInPieces,
    ::testing::Values(Pieces{"eight_then_enter", {"12345678", "\r"}, "12345678"},
                      Pieces{"ten_then_enter",
                             {"Tr0ub4do", "r", "3", "\r"},
                             "Tr0ub4do",
                             "des keeps only the first 8 characters; --method=yescrypt keeps "
                             "them all.\n"}),
    [](const auto& info) { return info.param.name; });

struct Script {
    const char* name;
    std::string input;
    int status;
    std::string password;                                          // when status is 0
    std::string error = "Could not read password: end of input.";  // when it is not
};

class ScriptedAnswers : public ::testing::TestWithParam<Script> {};

TEST_P(ScriptedAnswers, AreLinesOfStandardInput) {
    ScratchDir dir;
    const Script& c = GetParam();
    Outcome r = run_script({"-c", dir / "pw", "alice"}, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(r.err, PROMPTS);
        EXPECT_EQ(r.out, "Adding password for alice.\n\r\n\r\n");
        EXPECT_TRUE(is_only_entry(read_file(dir / "pw"), "alice", c.password));
    } else {
        EXPECT_NE(r.err.find(c.error + "\n"), std::string::npos) << r.err;
        EXPECT_TRUE(dir.entries().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedAnswers,
    ::testing::Values(Script{"lf", "secret\nsecret\n", 0, "secret"},
                      Script{"crlf", "secret\r\nsecret\r\n", 0, "secret"},
                      Script{"cr", "secret\rsecret\r", 0, "secret"},
                      Script{"rest_of_line_dropped", "123456789\n12345678xyz\n", 0, "12345678"},
                      Script{"end_after_characters", "abc\nabc", 0, "abc"},
                      Script{"empty_lines", "\n\n", 0, ""}, Script{"no_input", "", 1, ""},
                      Script{"one_answer_only", "secret\n", 1, ""},
                      Script{"nul_refused", std::string("a\0secret\na\0secret\n", 18), 1, "",
                             "Password holds a NUL byte, which des cannot take."}),
    [](const auto& info) { return info.param.name; });

TEST(ScriptedAnswers, FromDevNullNeverSetAnEmptyPassword) {
    ScratchDir dir;
    Options options;
    options.prefix = {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"};
    Session s({"-c", dir / "pw", "alice"}, options);
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(FIRST_PROMPT) + "Could not read password: end of input.\n");
    EXPECT_FALSE(exists(dir / "pw"));
}

TEST(ScriptedAnswers, InputAfterTheAnswersIsLeftUnread) {
    ScratchDir dir;
    Outcome r =
        run_script({"-c", dir / "pw", "alice"}, "secret\nsecret\n" + std::string(1 << 20, 'x'));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_only_entry(read_file(dir / "pw"), "alice", "secret"));
}

TEST(ScriptedAnswers, LongOutputBeforeTheFirstAnswerIsRead) {
    // The progress line alone fills the output pipe while the input does not
    // fit into its own: both have to move at the same time.
    ScratchDir dir;
    const std::string user(100000, 'u');
    Outcome r =
        run_script({"-c", dir / "pw", user}, "secret\nsecret\n" + std::string(256 << 10, 'x'));
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_EQ(r.out, "Adding password for " + user + ".\n\r\n\r\n");
    EXPECT_TRUE(is_only_entry(read_file(dir / "pw"), user, "secret"));
}

}  // namespace
}  // namespace quillet::testing
