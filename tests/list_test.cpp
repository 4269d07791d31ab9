// --list=FILE: one line per entry, its method, cost and state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

TEST(List, TellsEveryEntryInFileOrder) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, audit_fixture());
    const FileSnapshot before(pw);
    Outcome r = run_script({"--list=" + pw}, "", inside(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "des\tdes\t-\tactive\n"
              "md5\tmd5\t-\tactive\n"
              "sha256\tsha256\t1000\tactive\n"
              "sha512\tsha512\t5000\tactive\n"
              "bcrypt\tbcrypt\t4\tactive\n"
              "bcrypt12\tbcrypt\t12\tactive\n"
              "yescrypt\tyescrypt\t5\tactive\n"
              "yescrypt3\tyescrypt\t3\tactive\n"
              "locked\tsha512\t5000\tlocked\n"
              "star\tunknown\t-\tlocked\n"
              "bad\tunknown\t-\tactive\n"
              "sha512\tsha512\t9000\tactive\n"
              "nocolon\tunknown\t-\tactive\n"
              "odd\\x09name\\x5cx\\x01\\xff\tyescrypt\t5\tactive\n"
              "empty\tunknown\t-\tactive\n");
    EXPECT_TRUE(before.untouched());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

TEST(List, ReadsLinesAsEveryFormDoes) {
    ScratchDir dir;
    const std::string pw = dir / "pw";
    // CR LF ends a line; EOT is an ordinary byte (so c is part of b's
    // hash); the last line may lack its end; a line that starts with a space
    // is an entry.
    write_file(pw,
               "a:*\r\n#b:*\n b:!\x04"
               "c:" +
                   crypt_of("pw", "ab"));
    Outcome r = run_script({"--list=" + pw}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\tunknown\t-\tlocked\n b\tunknown\t-\tlocked\n");
}

// A report whose reader goes (`quillet --list=F | head -n 1`) ends without
// a word, by SIGPIPE as the writer of a pipeline does, and changes nothing;
// its output is longer than a pipe holds, so that it writes after the reader
// has gone.
TEST(ReportForms, EndQuietlyWhenTheReaderOfStandardOutputGoes) {
    ScratchDir dir;
    std::string many;
    for (int i = 0; i < 20000; ++i) {
        many += "user" + std::to_string(i) + ":abcdefghijklm\n";
    }
    write_file(dir / "pw", many);
    const FileSnapshot before(dir / "pw");
    for (const std::string form : {"--list=pw", "--check=pw"}) {
        Options o = inside(dir.path());
        o.terminal = false;
        o.binary = "/bin/bash";
        o.env = {"QUILLET=" + std::string(program())};
        Session s({"-c", "\"$QUILLET\" \"$0\" | head -n 1; echo \"status ${PIPESTATUS[0]}\"", form},
                  o);
        Outcome r = s.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << form;
        const std::string first = form == "--list=pw" ? "user0\tdes\t-\tactive\n"
                                                      : "Line 1: user user0: legacy method des.\n";
        EXPECT_EQ(r.out, first + "status 141\n") << form;  // 128 + SIGPIPE
    }
    EXPECT_TRUE(before.untouched());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

TEST(List, OfAnEmptyFileIsEmpty) {
    ScratchDir dir;
    write_file(dir / "pw", "");
    Outcome r = run_script({"--list=" + dir / "pw"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(List, OfAMissingFileFails) {
    ScratchDir dir;
    Outcome r = run_script({"--list=" + dir / "none"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not open passwd file " + dir / "none" +
                         " for reading: No such file or directory\n");
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace quillet::testing
