// SIGINT, SIGTERM, SIGHUP and the other signals that end a run from outside
// (SIGQUIT, SIGUSR1, the real-time signals...) while the password file is
// being written: from the moment its content starts to change the run holds
// them, and finishes on its own terms. strace delivers the signal on entry to one of the calls
// that write the file (or reserve room, cut or sync it).
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

const char* const OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\ncarol:abcdefghijklm\n";

struct Injected {
    const char* name;
    Mode mode;
    std::vector<std::string> injections;  // strace's -e inject= options
};

void PrintTo(const Injected& c, std::ostream* os) {
    *os << c.name;
}

class SignalWhileWriting : public ::testing::TestWithParam<Injected> {};

TEST_P(SignalWhileWriting, DoesNotStopTheRun) {
    SKIP_WITHOUT_STRACE();
    const Injected& c = GetParam();
    ScratchDir dir;
    const std::string tmp = make_dir(dir, "tmp");
    const std::string pw = dir / "pw";
    if (c.mode != Mode::create_new) {
        write_file(pw, OLD);
    }
    std::vector<std::string> strace_options;
    for (const auto& injection : c.injections) {
        strace_options.push_back("-e");
        strace_options.push_back("inject=" + injection);
    }
    const Options options = under_strace(tmp, strace_options);

    Outcome r = run_script(args_for(c.mode, pw, "alice"), "secret\nsecret\n", options);

    const std::string content = read_file(pw);
    auto is_new = [&](const std::string& text) {
        return c.mode == Mode::update ? is_new_content(OLD, text, "alice", "secret")
                                      : static_cast<bool>(is_only_entry(text, "alice", "secret"));
    };
    EXPECT_EQ(r.err.find("Interrupted."), std::string::npos) << r.err;
    if (r.status == 0) {
        EXPECT_TRUE(is_new(content)) << content;
        EXPECT_EQ(r.err, PROMPTS);
    } else {
        // A failure must leave the file whole and name where the new content is.
        EXPECT_TRUE(content == OLD || is_new(content)) << content;
        const std::string kept = "; its new content is kept in ";
        std::size_t at = r.err.find(kept);
        ASSERT_NE(at, std::string::npos)
            << "status " << r.status << ", signal " << r.signal << ", standard error: " << r.err;
        std::string name = r.err.substr(at + kept.size());
        name.pop_back();  // the line end
        EXPECT_TRUE(is_new(read_file(name))) << name;
        return;
    }
    EXPECT_TRUE(names_in(tmp).empty());
}

// strace's own names of the real-time signals are the kernel's, which the C
// library keeps two of for itself: these are the numbers the program sees.
const std::string RTMIN = std::to_string(SIGRTMIN);
const std::string RTMAX = std::to_string(SIGRTMAX);

INSTANTIATE_TEST_SUITE_P(
    Faults, SignalWhileWriting,
    ::testing::Values(
        Injected{"UpdateReserve", Mode::update, {"fallocate:signal=SIGTERM"}},
        // Each write of the journal and then of the change into the file.
        Injected{"UpdateWriteTerm", Mode::update, {"pwrite64:signal=SIGTERM"}},
        Injected{"UpdateWriteInt", Mode::update, {"pwrite64:signal=SIGINT"}},
        Injected{"UpdateWriteHup", Mode::update, {"pwrite64:signal=SIGHUP"}},
        // The signals that end the run by themselves are held as well.
        Injected{"UpdateWriteUsr1", Mode::update, {"pwrite64:signal=SIGUSR1"}},
        Injected{"UpdateWriteRtmin", Mode::update, {"pwrite64:signal=" + RTMIN}},
        Injected{"UpdateCut", Mode::update, {"ftruncate:signal=SIGTERM"}},
        Injected{"UpdateCutQuit", Mode::update, {"ftruncate:signal=SIGQUIT"}},
        // The fsync calls: the journal's, its directory's, the file's.
        Injected{"UpdateJournalDirectorySync", Mode::update, {"fsync:signal=SIGTERM:when=2"}},
        Injected{"UpdateSync", Mode::update, {"fsync:signal=SIGTERM:when=3"}},
        Injected{"UpdateSyncRtmax", Mode::update, {"fsync:signal=" + RTMAX + ":when=3"}},
        Injected{"CreateExistingReserve", Mode::create_existing, {"fallocate:signal=SIGTERM"}},
        Injected{"CreateExistingWrite", Mode::create_existing, {"pwrite64:signal=SIGTERM"}},
        Injected{"CreateExistingWriteUsr1", Mode::create_existing, {"pwrite64:signal=SIGUSR1"}},
        Injected{"CreateExistingCut", Mode::create_existing, {"ftruncate:signal=SIGTERM"}},
        Injected{"CreateNewSync", Mode::create_new, {"fsync:signal=SIGHUP"}},
        // The second fsync is the directory's, which makes the new file's name last.
        Injected{"CreateNewDirectorySync", Mode::create_new, {"fsync:signal=SIGINT:when=2"}},
        Injected{"CreateNewDirectorySyncRtmin",
                 Mode::create_new,
                 {"fsync:signal=" + RTMIN + ":when=2"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet::testing
