// Update mode, run as a user runs it: at a terminal, or from a script.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

struct Edit {
    const char* name;
    std::string before;
    std::string after;  // with "alice:NEW" for the new entry
    bool replaced;
};

// Whole runs over files whose bytes on disk matter: the messages for a
// replaced and an appended entry, an empty file, line ends kept (CR LF, a
// last line without one) and bytes carried as they are (an EOT ends no
// line). Which line is an entry is the update loop's table (line_copy_test.cpp).
class UpdateFile : public ::testing::TestWithParam<Edit> {};

TEST_P(UpdateFile, ChangesOnlyTheEntryOfTheUser) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, GetParam().before);
    Outcome r = run_dialogue({pw, "alice"}, {"n3w\r", "n3w\r"}, inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(GetParam().replaced ? "Changing password for user alice\n"
                                                     : "Adding user alice\n") +
                         "\r\n\r\n");
    EXPECT_EQ(r.err, PROMPTS);
    EXPECT_EQ(r.screen, "");
    EXPECT_EQ(with_new_entry(read_file(pw), "alice", "n3w"), GetParam().after);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});  // the temporary file is gone
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFile,
    ::testing::Values(
        Edit{"middle_with_comments", "# staff\nbob:abcdefghijklm\n\nalice:zzzzzzzzzzzzz\n# end\n\n",
             "# staff\nbob:abcdefghijklm\n\nalice:NEW\n# end\n\n", true},
        Edit{"append", "bob:abcdefghijklm\n", "bob:abcdefghijklm\nalice:NEW\n", false},
        Edit{"empty_file", "", "alice:NEW\n", false},
        Edit{"last_line_unended_kept", "alice:x\nbob:y", "alice:NEW\nbob:y", true},
        Edit{"last_line_unended_replaced", "bob:y\nalice:x", "bob:y\nalice:NEW\n", true},
        Edit{"crlf_lines_kept", "bob:x\r\nalice:y\r\ncarol:z\r\n",
             "bob:x\r\nalice:NEW\r\ncarol:z\r\n", true},
        Edit{"crlf_appended", "bob:x\r\n", "bob:x\r\nalice:NEW\r\n", false},
        // An EOT is a byte of its line: "#...\x04alice:y" stays a comment.
        Edit{"odd_bytes_carried", std::string("b\0b:\xff\x1a\n#\x04", 9) + "alice:y\n",
             std::string("b\0b:\xff\x1a\n#\x04", 9) + "alice:y\nalice:NEW\n", false}),
    [](const auto& info) { return info.param.name; });

// Create mode over a file that is there: whatever its length beside the new
// content's 20 bytes ("alice:" and a des hash), the file ends up holding the
// new entry alone, in each form that creates. The content of the same length
// is checked line by line before it is written in place; create mode opens
// the file for writing only.
struct OldFile {
    const char* name;
    std::string content;
};

void PrintTo(const OldFile& f, std::ostream* os) {
    *os << f.name;
}

enum class CreateForm { dialogue, from_stdin, batch, batch_hashed };

const char* const CREATE_FORMS[] = {"Dialogue", "Stdin", "Batch", "BatchHashed"};
constexpr char GIVEN_HASH[] = "abcdefghijklm";

// Creates `pw` for alice (password "secret") in `form`.
Outcome create(CreateForm form, const std::string& dir, const std::string& pw) {
    switch (form) {
        case CreateForm::dialogue:
            return run_dialogue({"-c", pw, "alice"}, {"secret\r", "secret\r"}, inside(dir));
        case CreateForm::from_stdin:
            return run_script({"--stdin", "-c", pw, "alice"}, "secret\n", inside(dir));
        case CreateForm::batch:
            return run_script({"--batch", "-c", pw, "-"}, "alice:secret\n", inside(dir));
        case CreateForm::batch_hashed:
            break;
    }
    return run_script({"--batch", "--hashed", "-c", pw, "-"},
                      std::string("alice:") + GIVEN_HASH + "\n", inside(dir));
}

class CreateOver : public ::testing::TestWithParam<std::tuple<OldFile, CreateForm>> {};

TEST_P(CreateOver, AnyOldFileLeavesTheNewEntryAlone) {
    const auto& [old, form] = GetParam();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, old.content);
    Outcome r = create(form, dir.path(), pw);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string now = read_file(pw);
    if (form == CreateForm::batch_hashed) {
        EXPECT_EQ(now, std::string("alice:") + GIVEN_HASH + "\n");
    } else {
        EXPECT_TRUE(is_only_entry(now, "alice", "secret"));
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CreateOver,
    ::testing::Combine(
        ::testing::Values(OldFile{"Empty", ""}, OldFile{"Shorter", "a:b\n"},
                          // the second -c for the same user: the commonest reset
                          OldFile{"Equal", "alice:zzzzzzzzzzzzz\n"},
                          OldFile{"EqualOtherLines", "a:b\nc:d\ne:f\ng:hijkl\n"},
                          OldFile{"Longer", "# users\nbob:abcdefghijklm\nalice:zzzzzzzzzzzzz\n"}),
        ::testing::Values(CreateForm::dialogue, CreateForm::from_stdin, CreateForm::batch,
                          CreateForm::batch_hashed)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               CREATE_FORMS[static_cast<int>(std::get<1>(info.param))];
    });

// A longer entry moves the rest: the file is replaced by rename, with its mode.
TEST(UpdateMode, KeepsTheFilesModeAndLongLines) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string long_line = "# " + std::string(5000, 'c');
    write_file(pw, long_line + "\nalice:old\n");
    ASSERT_EQ(::chmod(pw.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(pw.c_str(), &before), 0);
    Outcome r = run_script({pw, "alice"}, "pw\npw\n", inside(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat after {};
    ASSERT_EQ(::stat(pw.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    EXPECT_EQ(with_new_entry(read_file(pw), "alice", "pw"), long_line + "\nalice:NEW\n");
}

// The temporary file has no name while it is written (a killed run leaves
// nothing): nothing in TMPDIR, and the run holds it open there, mode 0600.
TEST(UpdateMode, TemporaryFileIsPrivateUnnamedAndInTmpdir) {
    ScratchDir dir;
    ScratchDir tmp;
    write_file(dir / "pw", "alice:old\n");
    Options options;
    options.env = {"TMPDIR=" + tmp.path()};
    Session s({dir / "pw", "alice"}, options);
    ASSERT_TRUE(s.wait_for(FIRST_PROMPT));
    EXPECT_TRUE(tmp.entries().empty());
    // The run's descriptors, where this user may see them (a run that keeps
    // itself out of dumps hides them from its own user, but not from root).
    const std::string fds = "/proc/" + std::to_string(s.pid()) + "/fd";
    std::error_code ec;
    std::filesystem::directory_iterator it(fds, ec);
    if (!ec) {
        int unnamed = 0;
        for (const auto& e : it) {
            const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            if (target.starts_with(tmp.path() + "/#") && target.ends_with(" (deleted)")) {
                struct stat st {};
                ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0600U);
                ++unnamed;
            }
        }
        EXPECT_EQ(unnamed, 1);
    }
    s.type("x\r");
    ASSERT_TRUE(s.wait_for(SECOND_PROMPT));
    s.type("x\r");
    EXPECT_EQ(s.finish().status, 0);
    EXPECT_TRUE(tmp.entries().empty());
}

TEST(UpdateMode, MissingFileIsNotCreated) {
    ScratchDir dir;
    Outcome r = run_dialogue({"pw", "alice"}, {"x\r", "x\r"}, inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Could not open passwd file pw for reading.\nUse -c option to create new one.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(dir.entries().empty());  // neither the file nor a temporary file
}

TEST(UpdateMode, MismatchLeavesTheFileAsItWas) {
    ScratchDir dir;
    const std::string content = "bob:x\nalice:old\ncarol:y\n";
    write_file(dir / "pw", content);
    Outcome r = run_dialogue({dir / "pw", "alice"}, {"one\r", "two\r"}, inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Changing password for user alice\n\r\n\r\n");
    EXPECT_EQ(r.err, std::string(PROMPTS) + "They don't match, sorry.\n");
    EXPECT_EQ(read_file(dir / "pw"), content);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

TEST(UpdateMode, UnwritableFileIsReportedBeforeAnyPrompt) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write a read-only file; the fault tests cover this case "
                        "with a read-only mount and an unprivileged user";
    }
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:old\n");
    ASSERT_EQ(::chmod(pw.c_str(), 0444), 0);
    Outcome r = run_dialogue({pw, "alice"}, {"x\r", "x\r"}, inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Could not open passwd file " + pw + " for writing.\nfopen: Permission denied\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(pw), "alice:old\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

TEST(UpdateMode, TemporaryFileThatWillNotOpenIsReported) {
    ScratchDir dir;
    write_file(dir / "pw", "alice:old\n");
    Options options;
    options.env = {"TMPDIR=" + (dir / "missing")};
    Outcome r = run_script({dir / "pw", "alice"}, "x\nx\n", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open temp file.\n");
    EXPECT_EQ(read_file(dir / "pw"), "alice:old\n");
}

TEST(UpdateMode, ConcurrentRunsLoseNoEntry) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "# users\n");
    std::vector<std::unique_ptr<Session>> runs;
    for (int i = 0; i < 8; ++i) {
        Options options = inside(dir.path());
        options.terminal = false;
        options.input = "pw" + std::to_string(i) + "\npw" + std::to_string(i) + "\n";
        runs.push_back(std::make_unique<Session>(
            std::vector<std::string>{pw, "user" + std::to_string(i)}, options));
    }
    for (auto& run : runs) {
        Outcome r = run->finish();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::string content = read_file(pw);
    EXPECT_EQ(content.substr(0, 8), "# users\n");
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 9);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(has_entry(content, "user" + std::to_string(i), "pw" + std::to_string(i)));
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

TEST(UpdateMode, WaitingForTheLockIsSaidOnce) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:old\n");
    Session first({pw, "alice"}, inside(dir.path()));  // holds the lock at its prompt
    ASSERT_TRUE(first.wait_for(FIRST_PROMPT));
    Options options = inside(dir.path());
    options.terminal = false;
    options.input = "b\nb\n";
    Session second({pw, "bob"}, options);
    ASSERT_TRUE(second.wait_for(waiting_line(pw)));
    first.type("a\r");
    ASSERT_TRUE(first.wait_for(SECOND_PROMPT));
    first.type("a\r");
    EXPECT_EQ(first.finish().status, 0);
    Outcome r = second.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, waiting_line(pw) + PROMPTS);
    std::string content = read_file(pw);
    EXPECT_TRUE(has_entry(content, "alice", "a"));
    EXPECT_TRUE(has_entry(content, "bob", "b"));
}

}  // namespace
}  // namespace quillet::testing
