// A run as root on a file in a directory that another user may write: that
// user swaps names while the run works (a second process as uid 5001, at the
// run's prompt or in a racing loop of RENAME_EXCHANGE), plants links and hard
// links before it, or takes the shared journal's place. Each case checks that
// a root-only file outside that user's directory is left byte for byte as it
// was, and that the run either changed the file it locked or refused.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "kit_entries.hpp"
#include "kit_fixture.hpp"
#include "pty_run.hpp"

extern char** environ;

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t OTHER = 5001;
const std::string AS_OTHER = "setpriv --reuid=5001 --regid=5001 --clear-groups ";
const std::string OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\n";
const std::string SECRET = "root::0:0:root:/root:/bin/bash\n";

// Runs `script` with sh as the other user, in `dir`.
bool as_other(const std::string& dir, const std::string& script) {
    return std::system((AS_OTHER + "sh -c 'cd \"" + dir + "\" && " + script + "'").c_str()) == 0;
}

std::string read_fd(int fd) {
    std::string s;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) {
            return s;
        }
        s.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// The other user swapping names `a` and `b` in `dir` in a loop
// (tests/exchanger.cpp) from its making until stop() or its end.
struct Exchanger {
    Exchanger(const std::string& dir, const char* a, const char* b) {
        const std::string command =
            "exec " + AS_OTHER + QUILLET_EXCHANGER + " " + dir + " " + a + " " + b;
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        if (::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv),
                           environ) != 0) {
            pid = -1;
        }
    }
    Exchanger(const Exchanger&) = delete;
    Exchanger& operator=(const Exchanger&) = delete;
    ~Exchanger() { stop(); }
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    pid_t pid = -1;
};

// Whether `content` is OLD with alice's password now "secret" (for a
// create, alice's entry alone).
bool changed(const std::string& content, bool create = false) {
    const std::string hash = hash_of(content, "alice");
    return verifies(hash, "secret") &&
           (create ? content == "alice:" + hash + "\n"
                   : content.starts_with("# staff\nbob:abcdefghijklm\n"));
}

// The scene: base (root's, 0755) holds rootonly/passwd (root's, in a 0700
// directory: the file that must never change) and home/site/pw, where home
// and site belong to the other user, who may rename and link there.
class Swaps : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: the run is root's, the one who swaps another uid";
        }
        if (std::system((AS_OTHER + "true >/dev/null 2>&1").c_str()) != 0) {
            GTEST_SKIP() << "setpriv cannot run a command as uid 5001 here";
        }
        ::chmod(base_.c_str(), 0755);
        fs::create_directory(base_ + "/rootonly");
        ::chmod((base_ + "/rootonly").c_str(), 0700);
        write_file(target_, SECRET);
        ::chmod(target_.c_str(), 0600);
        for (const std::string& d : {home_, site_}) {
            fs::create_directory(d);
            ASSERT_EQ(::chown(d.c_str(), OTHER, OTHER), 0);
        }
        write_file(pw_, OLD);
        ASSERT_EQ(::chown(pw_.c_str(), OTHER, OTHER), 0);
        fs::create_directory(tmp_);
        snapshot_ = std::make_unique<FileSnapshot>(target_);
    }

    Options options() const {
        Options o = inside(tmp_);
        o.terminal = false;
        o.close_input = false;
        return o;
    }

    // The target is as it was, and rootonly holds nothing else.
    void expect_target_untouched() const {
        EXPECT_TRUE(snapshot_->untouched());
        EXPECT_EQ(names_in(base_ + "/rootonly"), std::vector<std::string>{"passwd"});
    }

    ScratchDir scratch_;
    std::string base_ = fs::canonical(scratch_.path()).string();
    std::string target_ = base_ + "/rootonly/passwd";
    std::string home_ = base_ + "/home";
    std::string site_ = home_ + "/site";
    std::string pw_ = site_ + "/pw";
    std::string tmp_ = base_ + "/tmp";
    std::unique_ptr<FileSnapshot> snapshot_;
};

struct PromptSwap {
    const char* name;
    std::vector<std::string> args;  // before the file; "alice" follows it
    const char* in;                 // where the swap is made
    const char* swap;
};

void PrintTo(const PromptSwap& c, std::ostream* os) {
    *os << c.name;
}

class SwapAtThePrompt : public Swaps, public ::testing::WithParamInterface<PromptSwap> {};

// While the run waits for the password (--stdin from a pipe), the other user
// swaps the name, or a directory on its path, for a link to the target. The
// run writes the locked file (in place, or by a rename in the directory that
// held it) and nothing else.
TEST_P(SwapAtThePrompt, ChangesOnlyTheLockedFile) {
    const PromptSwap& c = GetParam();
    Fd file(::open(pw_.c_str(), O_RDONLY | O_CLOEXEC));
    Fd dir(::open(site_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {pw_, "alice"});
    Session s(args, options());
    ASSERT_TRUE(s.wait_reading_input());
    ASSERT_TRUE(as_other(base_ + "/" + c.in, c.swap));
    const bool link_put = fs::is_symlink(pw_) && !fs::is_symlink(site_);
    s.give_input("secret\n");
    const Outcome r = s.finish();
    expect_target_untouched();
    if (link_put) {
        EXPECT_TRUE(fs::is_symlink(pw_)) << "the link put at the name was replaced";
    }
    struct stat st {};
    const bool renamed = ::fstatat(dir.get(), "pw", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(st.st_mode);
    Fd now(renamed ? ::openat(dir.get(), "pw", O_RDONLY | O_CLOEXEC) : -1);
    const bool create = c.args[0] == "-c";
    if (r.status == 0) {
        EXPECT_TRUE(changed(read_fd(file.get()), create) ||
                    (renamed && changed(read_fd(now.get()), create)))
            << r.err << read_fd(file.get()) << (renamed ? read_fd(now.get()) : "");
    } else {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SwapAtThePrompt,
    ::testing::Values(
        // Another method: a change of length, which goes by rename.
        PromptSwap{"TheNameForALink", {"--stdin", "--method=md5"}, "home/site",
                   "ln -s ../../rootonly/passwd pw.lnk && mv -f pw.lnk pw"},
        PromptSwap{"ADirectoryOnThePathForALink", {"--stdin", "--method=md5"}, "home",
                   "mv site site.old && ln -s ../rootonly site"},
        PromptSwap{"CreateOverTheFileTheNameForALink", {"-c", "--stdin"}, "home/site",
                   "ln -s ../../rootonly/passwd pw.lnk && mv -f pw.lnk pw"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MadeSwap {
    const char* name;
    const char* swap;  // in home, at the prompt
    bool interrupt;    // SIGINT, else the password's end of input
    const char* left;  // what home/site/passwd then holds; nullptr: the directory was swapped
};

void PrintTo(const MadeSwap& c, std::ostream* os) {
    *os << c.name;
}

class SwapOfAMadeFile : public Swaps, public ::testing::WithParamInterface<MadeSwap> {};

// A -c run that made its file and then fails removes that file through the
// directory it made it in, and only while the name there is still that file.
TEST_P(SwapOfAMadeFile, RemovesOnlyTheFileItMade) {
    const MadeSwap& c = GetParam();
    const std::string made = site_ + "/passwd";
    Session s({"-c", "--stdin", made, "bob"}, options());
    ASSERT_TRUE(s.wait_reading_input());
    ASSERT_TRUE(exists(made));
    ASSERT_TRUE(as_other(home_, c.swap));
    if (c.interrupt) {
        s.send(SIGINT);
    } else {
        s.give_input("");
    }
    const Outcome r = s.finish();
    EXPECT_EQ(r.status, 1) << r.err;
    expect_target_untouched();
    if (c.left == nullptr) {
        EXPECT_FALSE(exists(home_ + "/site.old/passwd"));  // the made file, gone
    } else {
        EXPECT_EQ(read_file(made), c.left);  // the other user's file, left alone
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SwapOfAMadeFile,
    ::testing::Values(
        MadeSwap{"DirectoryForALinkThenInterrupted", "mv site site.old && ln -s ../rootonly site",
                 true, nullptr},
        MadeSwap{"DirectoryForALinkThenRefused", "mv site site.old && ln -s ../rootonly site",
                 false, nullptr},
        MadeSwap{"TheMadeFileReplaced", "echo mine >site/x && mv -f site/x site/passwd", true,
                 "mine\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Planted {
    const char* name;
    std::vector<std::string> args;  // before the file; "alice" follows it
    const char* file;               // given to the run, under base
    std::function<void(const std::string& base)> plant;
    const char* message;  // "" when the run must succeed; {B} is base
};

void PrintTo(const Planted& c, std::ostream* os) {
    *os << c.name;
}

class PlantedBeforeTheRun : public Swaps, public ::testing::WithParamInterface<Planted> {};

std::string expanded(std::string text, const std::string& base) {
    for (std::size_t at = text.find("{B}"); at != std::string::npos; at = text.find("{B}", at)) {
        text.replace(at, 3, base);
    }
    return text;
}

// Links another user planted: followed only when they belong to the running
// user or to the owner of what they lead to; a second hard link to a file
// in a directory that someone other than its owner may write is refused.
TEST_P(PlantedBeforeTheRun, IsRefusedUnlessItsOwnerMayLeadThere) {
    const Planted& c = GetParam();
    c.plant(base_);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {base_ + "/" + c.file, "alice"});
    Options o = options();
    o.input = "secret\n";
    o.close_input = true;
    Session s(args, o);
    const Outcome r = s.finish();
    expect_target_untouched();
    if (*c.message == '\0') {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(changed(read_file(pw_)));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, expanded(c.message, base_) + "\n");
        EXPECT_EQ(read_file(pw_), OLD);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PlantedBeforeTheRun,
    ::testing::Values(
        Planted{"ALinkToRootsFile", {"--stdin"}, "home/site/pw2",
                [](const std::string& b) {
                    as_other(b + "/home/site", "ln -s ../../rootonly/passwd pw2");
                },
                "Refusing to follow link {B}/home/site/pw2: its owner does not own "
                "{B}/home/site/../../rootonly/passwd."},
        Planted{"ALinkOnThePath", {"--stdin"}, "home/lnk/passwd",
                [](const std::string& b) { as_other(b + "/home", "ln -s ../rootonly lnk"); },
                "Refusing to follow link {B}/home/lnk: its owner does not own "
                "{B}/home/../rootonly."},
        Planted{"ALinkThatLeadsNowhereForCreate", {"-c", "--stdin"}, "home/site/new",
                [](const std::string& b) {
                    as_other(b + "/home/site", "ln -s ../../rootonly/made new");
                },
                "Refusing to follow link {B}/home/site/new: its owner does not own "
                "{B}/home/site/../../rootonly/made."},
        Planted{"ALinkToADevice", {"--stdin"}, "home/site/z",
                [](const std::string& b) {
                    ::mknod((b + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5));
                    as_other(b + "/home/site", "ln -s ../../zero z");
                },
                "Refusing to follow link {B}/home/site/z: its owner does not own "
                "{B}/home/site/../../zero."},
        Planted{"RootsDeviceItself", {"--stdin"}, "zero",
                [](const std::string& b) {
                    ::mknod((b + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5));
                },
                "Passwd file {B}/zero is not a regular file."},
        Planted{"AHardLinkOfRootsFile", {"--stdin"}, "home/site/hl",
                [](const std::string& b) {
                    // As where protected_hardlinks is off.
                    ::link((b + "/rootonly/passwd").c_str(), (b + "/home/site/hl").c_str());
                },
                "Refusing passwd file {B}/home/site/hl: it has another hard link, and someone "
                "other than its owner may write its directory."},
        Planted{"AHardLinkInADirectoryItsOwnerMadeReadOnly", {"--stdin"}, "home/site/hl",
                [](const std::string& b) {
                    // Its owner may make it writable again at any time.
                    ::link((b + "/rootonly/passwd").c_str(), (b + "/home/site/hl").c_str());
                    as_other(b + "/home", "chmod 0555 site");
                },
                "Refusing passwd file {B}/home/site/hl: it has another hard link, and someone "
                "other than its owner may write its directory."},
        Planted{"ALinkToTheOwnersOwnFile", {"--stdin"}, "home/site/mine",
                [](const std::string& b) { as_other(b + "/home/site", "ln -s pw mine"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A loop of RENAME_EXCHANGE between the file and a link to the target runs
// while root locks and unlocks an entry again and again: no run touches the
// target, and the file (under whichever name) keeps every entry.
TEST_F(Swaps, ARacingExchangeNeverReachesTheTarget) {
    ASSERT_TRUE(as_other(site_, "ln -s ../../rootonly/passwd pw.lnk"));
    Exchanger exchanger(site_, "pw", "pw.lnk");
    ASSERT_GT(exchanger.pid, 0);
    int succeeded = 0;
    for (int i = 0; i < 40; ++i) {
        for (const char* form : {"--lock", "--unlock"}) {
            Options o = options();
            o.close_input = true;
            const Outcome r = Session({form, pw_, "alice"}, o).finish();
            succeeded += r.status == 0;
            // At most one failure (of one line, or the two of a failed open).
            EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
            EXPECT_EQ(r.err.find("Invalid argument"), std::string::npos) << r.err;
        }
    }
    exchanger.stop();
    expect_target_untouched();
    // The regular file of the two names holds every entry.
    std::string content;
    for (const char* name : {"/pw", "/pw.lnk"}) {
        if (!fs::is_symlink(site_ + name)) {
            content = read_file(site_ + name);
        }
    }
    EXPECT_NE(content.find("\nbob:abcdefghijklm\n"), std::string::npos) << content;
    EXPECT_NE(content.find("alice:"), std::string::npos) << content;
    EXPECT_GT(succeeded, 0);
}

// Two links of the other user's swapped again and again, one to the file it
// owns, one to the target: a link is checked and followed as the one inode,
// never checked as the one and followed as the other.
TEST_F(Swaps, LinksExchangedWhileFollowedNeverReachTheTarget) {
    // root has an entry in both: a run that reached the target would change it.
    ASSERT_TRUE(as_other(site_, "echo root:abcdefghijklm >>pw && ln -s pw a && "
                                "ln -s ../../rootonly/passwd b"));
    Exchanger exchanger(site_, "a", "b");
    ASSERT_GT(exchanger.pid, 0);
    int succeeded = 0;
    for (int i = 0; i < 100 && snapshot_->untouched(); ++i) {
        Options o = options();
        o.close_input = true;
        succeeded += Session({i % 2 == 0 ? "--lock" : "--unlock", site_ + "/a", "root"}, o)
                         .finish()
                         .status == 0;
    }
    exchanger.stop();
    expect_target_untouched();
    EXPECT_GT(succeeded, 0);
}

// The shared journal's place pre-made by another user: the run does not use
// it, says so before it writes, and changes the file without a journal.
TEST_F(Swaps, AJournalPlaceOfAnotherUserIsNotUsed) {
    const std::string state = base_ + "/state";
    fs::create_directory(state);
    ::chmod(state.c_str(), 0700);
    ASSERT_EQ(::chown(state.c_str(), OTHER, OTHER), 0);
    fs::create_directory(base_ + "/etc");
    const std::string pw = base_ + "/etc/pw";
    write_file(pw, OLD);
    fs::create_hard_link(pw, base_ + "/etc/pw2");  // the journal cannot go beside it
    Options o = options();
    o.env.push_back("QUILLET_STATE_DIR=" + state);
    o.input = "secret\n";
    o.close_input = true;
    const Outcome r = Session({"--stdin", pw, "alice"}, o).finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Could not use journal directory " + state +
                         ": it is not this user's, or others may write it; writing passwd file " +
                         pw + " without a journal.\n");
    EXPECT_TRUE(changed(read_file(pw)));
    EXPECT_TRUE(names_in(state).empty());
}

// A user other than root keeps the shared journal in the XDG state directory
// (made when missing, mode 0700), and does not use one that others may write.
TEST(JournalPlace, OfAnotherUserIsTheXdgStateDirectory) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "as root the place is /var/lib/quillet, which no test may write "
                        "(Swaps.AJournalPlaceOfAnotherUserIsNotUsed covers root)";
    }
    for (const bool open_to_others : {false, true}) {
        SCOPED_TRACE(open_to_others);
        ScratchDir dir;
        const std::string state = dir / "xdg";
        if (open_to_others) {
            fs::create_directories(state + "/quillet");
            ::chmod((state + "/quillet").c_str(), 0777);
        }
        const std::string pw = dir / "pw";
        write_file(pw, OLD);
        fs::create_hard_link(pw, dir / "pw2");  // the journal cannot go beside it
        Options o = inside(dir.path());
        o.terminal = false;
        o.env.insert(o.env.end(), {"QUILLET_STATE_DIR=", "XDG_STATE_HOME=" + state,
                                   "HOME=" + (dir / "home")});
        o.input = "secret\n";
        const Outcome r = Session({"--stdin", pw, "alice"}, o).finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(changed(read_file(pw)));
        struct stat st {};
        ASSERT_EQ(::stat((state + "/quillet").c_str(), &st), 0);
        EXPECT_TRUE(names_in(state + "/quillet").empty());
        if (open_to_others) {
            EXPECT_EQ(r.err, "Could not use journal directory " + state +
                                 "/quillet: it is not this user's, or others may write it; "
                                 "writing passwd file " +
                                 pw + " without a journal.\n");
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(st.st_mode & 07777, 0700U);
            EXPECT_FALSE(exists(dir / "home"));
        }
    }
}

}  // namespace
}  // namespace quillet::testing
