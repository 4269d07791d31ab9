// Every message that names a user, a path or a word it was given shows it
// escaped: a name from a list's author or a directory another user named
// must not drive the terminal of whoever runs quillet. Each form of message
// is run with names that hold a screen clear, an OSC 52 clipboard write, a
// backspace, a right-to-left override (U+202E) and a C1 byte; what reaches
// standard output and standard error is plain printable ASCII, and names
// them in their "\xHH" form.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

// The odd bytes, raw and as every message shows them.
const std::string NAME =
    "e\x1b[2Jv\x1b]52;c;aGk=\x07i\bl\xe2\x80\xae"
    "x\x9b"
    "1A";
const std::string SHOWN_NAME = "e\\x1b[2Jv\\x1b]52;c;aGk=\\x07i\\x08l\\xe2\\x80\\xaex\\x9b1A";
const std::string DIR = "d\x1b[2J\xe2\x80\xae";
const std::string SHOWN_DIR = "d\\x1b[2J\\xe2\\x80\\xae";
const std::string DES = crypt_of("pw", "ab");

// In `args`, `input`, `content` and `shown`: "@N" is the odd name, "@P" the
// password file in the odd directory, "@D" that directory (in `shown`: as
// they are shown).
struct Form {
    const char* name;
    std::vector<std::string> args;
    std::string content;  // of @P; "" for none
    std::string input;
    std::string shown;  // what the output holds
    enum { file, fifo, journal_directory, linked } place = file;
};

void PrintTo(const Form& f, std::ostream* os) {
    *os << f.name;
}

std::string filled(std::string text, const std::string& n, const std::string& d) {
    for (const auto& [mark, by] : {std::pair{"@N", n}, {"@P", d + "/pw"}, {"@D", d}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + by.size())) {
            text.replace(at, 2, by);
        }
    }
    return text;
}

// Every byte printable ASCII, or a tab or a line end.
::testing::AssertionResult plain(const std::string& bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 || b > 0x7e) && c != '\t' && c != '\n') {
            return ::testing::AssertionFailure()
                   << "byte 0x" << std::hex << static_cast<int>(b) << " in: " << bytes;
        }
    }
    return ::testing::AssertionSuccess();
}

class Escaped : public ::testing::TestWithParam<Form> {};

TEST_P(Escaped, MessagesShowNamesAndPathsAsPlainText) {
    const Form& f = GetParam();
    ScratchDir dir;
    const std::string odd = make_dir(dir, DIR);
    const std::string pw = odd + "/pw";
    if (f.place == Form::fifo) {
        ASSERT_EQ(::mkfifo(pw.c_str(), 0600), 0);
    } else if (!f.content.empty()) {
        write_file(pw, filled(f.content, NAME, odd));
    }
    if (f.place == Form::journal_directory) {
        make_dir(dir, DIR + "/.pw.quillet-journal");
    }
    if (f.place == Form::linked) {  // a second name, in a directory the group may write
        ASSERT_EQ(::link(pw.c_str(), (odd + "/other").c_str()), 0);
        ASSERT_EQ(::chmod(odd.c_str(), 0770), 0);
    }
    std::vector<std::string> args;
    for (const std::string& a : f.args) {
        args.push_back(filled(a, NAME, odd));
    }
    const Outcome r = run_script(args, filled(f.input, NAME, odd), inside(dir.path()));
    EXPECT_TRUE(plain(r.out)) << "standard output";
    EXPECT_TRUE(plain(r.err)) << "standard error";
    const std::string shown = filled(f.shown, SHOWN_NAME, dir / SHOWN_DIR);
    EXPECT_NE((r.out + r.err).find(shown), std::string::npos) << shown << "\nnot in:\n"
                                                              << r.out << r.err;
}

const std::string ENTRY = "@N:" + DES + "\n";
const std::string LOCKED = "@N:!" + DES + "\n";

INSTANTIATE_TEST_SUITE_P(
    Messages, Escaped,
    ::testing::Values(
        Form{"AddingUser", {"--stdin", "@P", "@N"}, "a:x\n", "pw\n", "Adding user @N\n"},
        Form{"ChangingPassword",
             {"--stdin", "@P", "@N"},
             ENTRY,
             "pw\n",
             "Changing password for user @N\n"},
        Form{"AddingPassword",
             {"--batch", "-c", "@P", "-"},
             "",
             "@N:pw\n",
             "Adding password for @N.\n"},
        Form{"ListedTwice",
             {"--batch", "@P", "-"},
             "a:x\n",
             "@N:1\n@N:2\n",
             "Line 2 of standard input: user @N is listed twice (first on line 1).\n"},
        Form{"LineOfAList",
             {"--batch", "@P", "@D/list"},
             "a:x\n",
             "",
             "Could not read list @D/list: No such file or directory\n"},
        Form{"Locking", {"--lock", "@P", "@N"}, ENTRY, "", "Locking user @N\n"},
        Form{"AlreadyLocked", {"--lock", "@P", "@N"}, LOCKED, "", "User @N is already locked.\n"},
        Form{"Unlocking", {"--unlock", "@P", "@N"}, LOCKED, "", "Unlocking user @N\n"},
        Form{"NotLocked", {"--unlock", "@P", "@N"}, ENTRY, "", "User @N is not locked.\n"},
        Form{"NotAnEntry",
             {"--lock", "@P", "@N"},
             "@N\n",
             "",
             "The line of user @N in passwd file @P has no ':': it is not an entry.\n"},
        Form{"Deleting", {"--delete", "@P", "@N"}, ENTRY, "", "Deleting user @N\n"},
        Form{"NotFound",
             {"--delete", "@P", "@N"},
             "a:x\n",
             "",
             "User @N not found in passwd file @P.\n"},
        Form{"Correct",
             {"--verify", "--stdin", "@P", "@N"},
             ENTRY,
             "pw\n",
             "Password for user @N is correct.\n"},
        Form{"Wrong",
             {"--verify", "--stdin", "@P", "@N"},
             ENTRY,
             "no\n",
             "Password for user @N is wrong.\n"},
        Form{"Rehashed",
             {"--verify", "--rehash", "--method=sha512", "--stdin", "@P", "@N"},
             ENTRY,
             "pw\n",
             "Rehashed the entry of user @N with sha512.\n"},
        Form{"Listed", {"--list=@P"}, ENTRY, "", "@N\tdes\t-\tactive\n"},
        Form{"Checked",
             {"--check=@P", "--quiet", "--"},
             ENTRY,
             "",
             "Line 1: user @N: legacy method des.\n"},
        Form{"NoFile",
             {"--stdin", "@P", "u"},
             "",
             "pw\n",
             "Could not open passwd file @P for reading.\nUse -c option"},
        Form{"NoFileToRead", {"--list=@P"}, "", "", "Could not open passwd file @P for reading: "},
        Form{"NotRegular",
             {"--stdin", "@P", "u"},
             "",
             "pw\n",
             "Passwd file @P is not a regular file.\n",
             Form::fifo},
        Form{"PlantedHardLink",
             {"--stdin", "@P", "u"},
             "u:x\n",
             "pw\n",
             "Refusing passwd file @P: it has another hard link, and someone other than its "
             "owner may write its directory.\n",
             Form::linked},
        Form{"Journal",
             {"--stdin", "@P", "u"},
             "u:x\n",
             "pw\n",
             "Could not read journal @D/.pw.quillet-journal: it is not a regular file",
             Form::journal_directory},
        Form{"UnknownOption",
             {"--x\x1b[2J", "@P", "u"},
             "",
             "",
             "Unknown option --x\\x1b[2J: quillet --help lists the options.\n"},
        Form{"UnknownMethod",
             {"--method=\x1b]52;c;aGk=\x07", "@P", "u"},
             "a:x\n",
             "",
             "Unknown hash method \\x1b]52;c;aGk=\\x07: use "},
        Form{"Cost",
             {"--method=sha512", "--cost=1\b\b\xe2\x80\xae", "@P", "u"},
             "a:x\n",
             "",
             "Cost 1\\x08\\x08\\xe2\\x80\\xae is out of range for sha512"}),
    [](const auto& p) { return std::string(p.param.name); });

// The line a run says while it waits for another run's lock names the file
// escaped too.
TEST(EscapedWaiting, TheWaitNamesTheFileAsPlainText) {
    ScratchDir dir;
    const std::string pw = make_dir(dir, DIR) + "/pw";
    write_file(pw, "u:" + DES + "\n");
    const int held = ::open(pw.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Session s({"--list=" + pw}, inside(dir.path()));
    const bool waited =
        s.wait_for("Waiting for passwd file " + dir / SHOWN_DIR + "/pw, which another run");
    ::close(held);
    const Outcome r = s.finish();
    EXPECT_TRUE(waited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(plain(r.err));
}

// The refusal of a link that another user planted names the link and its
// target escaped.
TEST(EscapedRefusal, TheRefusedLinkAndItsTargetAreShownAsPlainText) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the link must belong to another user";
    }
    ScratchDir dir;
    const std::string odd = make_dir(dir, DIR);
    write_file(odd + "/t\x1b[2J", "u:" + DES + "\n");
    ASSERT_EQ(::symlink("t\x1b[2J", (odd + "/pw").c_str()), 0);
    ASSERT_EQ(::lchown((odd + "/pw").c_str(), 5001, 5001), 0);
    const Outcome r = run_script({"--stdin", odd + "/pw", "u"}, "pw\n", inside(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(plain(r.err));
    const std::string shown = dir / SHOWN_DIR;
    EXPECT_NE(r.err.find("Refusing to follow link " + shown + "/pw: its owner does not own " +
                         shown + "/t\\x1b[2J.\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace quillet::testing
