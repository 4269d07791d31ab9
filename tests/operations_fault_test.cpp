// Faults injected with strace into the operations beyond the base modes:
// each must end the run with one message, status 1, the password file as it
// was and no temporary file left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

// Runs the program in `dir` under strace, which makes `inject` fail.
// `filter` goes to strace first (for instance "-P", path).
Outcome run_with_fault(const ScratchDir& dir, const std::string& inject,
                       std::vector<std::string> args, std::string input = "",
                       std::vector<std::string> filter = {}) {
    const std::string call = inject.substr(0, inject.find(':'));
    filter.insert(filter.end(), {"-e", "trace=" + call, "-e", "inject=" + inject});
    return run_script(std::move(args), std::move(input), under_strace(dir.path(), filter));
}

std::string many_users(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) {
        list += "user" + std::to_string(i) + ":pass" + std::to_string(i) + "\n";
    }
    return list;
}

TEST(BatchFaults, ARandomSourceThatFailsChangesNothing) {
    SKIP_WITHOUT_STRACE();
    for (bool create : {false, true}) {
        ScratchDir dir;
        const std::string pw = dir / "pw";
        write_file(pw, "user3:old\n# keep\n");
        // The hashing threads draw the random bytes of their salts; every
        // call fails (the C library's own first one, where it makes one,
        // does without).
        write_file(dir / "list", many_users(400));
        std::vector<std::string> args{"--batch", "--method=sha512", "--cost=1000"};
        if (create) {
            args.push_back("-c");
        }
        args.insert(args.end(), {pw, dir / "list"});
        Outcome r = run_with_fault(dir, "getrandom:error=EIO:when=1+", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not get a random salt: Input/output error\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(pw), "user3:old\n# keep\n");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "pw"}));
    }
}

TEST(BatchFaults, ANewFileIsRemovedWhenHashingFails) {
    SKIP_WITHOUT_STRACE();
    ScratchDir dir;
    write_file(dir / "list", many_users(400));
    Outcome r = run_with_fault(
        dir, "getrandom:error=EIO:when=1+",
        {"--batch", "--method=yescrypt", "--cost=1", "-c", dir / "pw", dir / "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not get a random salt: Input/output error\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"list"});
}

TEST(DeleteFaults, AFullTemporaryFileChangesNothing) {
    SKIP_WITHOUT_STRACE();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:a\nbob:b\n");
    // With --quiet the first write is the temporary file's (the message after it is not hit).
    Outcome r =
        run_with_fault(dir, "write:error=ENOSPC:when=1", {"--delete", "--quiet", pw, "alice"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Could not write temp file ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(": No space left on device\n")) << r.err;
    EXPECT_EQ(read_file(pw), "alice:a\nbob:b\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pw"});
}

TEST(VerifyFaults, ALockThatFailsIsReported) {
    SKIP_WITHOUT_STRACE();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:abcdefghijklm\n");
    Outcome r =
        run_with_fault(dir, "flock:error=ENOLCK", {"--verify", "--stdin", pw, "alice"}, "x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not lock passwd file " + pw + ": No locks available\n");
    EXPECT_EQ(r.out, "");
}

TEST(VerifyFaults, AReadErrorIsNotAMissingUser) {
    SKIP_WITHOUT_STRACE_PATHS();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:abcdefghijklm\n");
    // -P: only the reads of the password file fail.
    Outcome r = run_with_fault(dir, "read:error=EIO", {"--verify", "--stdin", pw, "alice"}, "x\n",
                               {"-P", pw});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not read passwd file " + pw + ": Input/output error\n");
    EXPECT_EQ(r.out, "");
}

TEST(BatchFaults, AListThatCannotBeReadChangesNothing) {
    SKIP_WITHOUT_STRACE_PATHS();
    ScratchDir dir;
    const std::string pw = dir / "pw";
    write_file(pw, "alice:old\n");
    write_file(dir / "list", "alice:new\n");
    Outcome r = run_with_fault(dir, "read:error=EIO", {"--batch", pw, dir / "list"}, "",
                               {"-P", dir / "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not read list " + (dir / "list") + ": Input/output error\n");
    EXPECT_EQ(read_file(pw), "alice:old\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"list", "pw"}));
}

}  // namespace
}  // namespace quillet::testing
