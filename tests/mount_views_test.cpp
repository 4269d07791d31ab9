// A file mounted alone somewhere the run's own name for it does not show: in
// another mount namespace whose first process is chrooted, in one whose only
// processes come and go while the run looks, and in the run's own namespace
// with the run given the mount's source. Each length change must keep the
// inode (written in place), and both names must show the new content.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pty_run.hpp"

extern char** environ;

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

// Entries user0 .. user11 and one after them: deleting any moves what follows.
std::string old_file() {
    std::string text = "# staff\n";
    for (int i = 0; i < 12; ++i) {
        text += "user" + std::to_string(i) + ":abcdefghijklm\n";
    }
    return text + "carol:nopqrstuvwxyz\n";
}

// A child that runs `job` (async-signal-safe calls only: the test may have
// threads), reports one byte on a pipe (0 when it is ready, else the errno
// of the step that failed) and then waits to be killed.
class Child {
public:
    template <typename Job>
    explicit Child(Job job) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            const unsigned char e = static_cast<unsigned char>(job() ? 0 : (errno ? errno : 255));
            (void)::write(p[1], &e, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(p[1]);
        unsigned char e = 255;
        if (pid_ > 0 && ::read(p[0], &e, 1) == 1) {
            error_ = e;
        }
        ::close(p[0]);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }
    // "" when ready, else why the child could not do its job.
    std::string refusal() const {
        return error_ == 0 ? std::string() : std::string(std::strerror(error_));
    }

private:
    pid_t pid_ = -1;
    int error_ = 255;
};

// In a new mount namespace of its own (none shared with this one), `source`
// bind-mounted onto `target`.
bool own_namespace_with(const char* source, const char* target) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(source, target, nullptr, MS_BIND, nullptr) == 0;
}

// The content of `path` as the processes of the mount namespace `ns` see it.
std::string read_in(const std::string& ns, const std::string& path) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        return "(no pipe)";
    }
    const int nsfd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        char buf[4096];
        int fd = -1;
        if (nsfd >= 0 && ::setns(nsfd, CLONE_NEWNS) == 0 &&
            (fd = ::open(path.c_str(), O_RDONLY)) >= 0) {
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
                (void)::write(p[1], buf, static_cast<std::size_t>(n));
            }
        }
        ::_exit(0);
    }
    ::close(p[1]);
    if (nsfd >= 0) {
        ::close(nsfd);
    }
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

// A shell command line run in the background until the test ends.
class Loop {
public:
    explicit Loop(const std::string& script) {
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        posix_spawnattr_t attr;
        ::posix_spawnattr_init(&attr);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // a group of its own
        if (::posix_spawnp(&pid_, "sh", nullptr, &attr, const_cast<char* const*>(argv),
                           environ) != 0) {
            pid_ = -1;
        }
        ::posix_spawnattr_destroy(&attr);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    ~Loop() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);  // the shell and the command it runs
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// Undoes a mount made in this namespace when the test ends.
struct Unmount {
    std::string path;
    ~Unmount() {
        if (!path.empty()) {
            ::umount2(path.c_str(), MNT_DETACH);
        }
    }
};

// The scratch files of a case: the password file, the other name it gets by
// a bind mount, and a directory for a chrooted process.
struct Scene {
    ScratchDir scratch;
    std::string base = fs::canonical(scratch.path()).string();
    std::string pw = base + "/pw";
    std::string view = base + "/view";
    std::string jail = base + "/jail";
    std::string ns = base + "/ns";  // a mount namespace kept by a file
    std::string seen = base + "/seen";
    Scene() {
        write_file(pw, old_file());
        write_file(view, "");
        write_file(ns, "");
        fs::create_directory(jail);
    }
    ino_t inode() const {
        struct stat st {};
        EXPECT_EQ(::stat(pw.c_str(), &st), 0);
        return st.st_ino;
    }
};

enum class Setup {
    chrooted_first,  // the namespace's first process chrooted below the mount, a later one not
    first_ends,      // its first process ends while the run reads it, a later one stays
    unreadable,      // its one process is there but cannot be read: not known, so in place
    short_lived,     // kept by a file, entered only by `true` processes coming and going
    own,             // the mount in the run's own namespace, the run given its source
};

struct ViewCase {
    const char* name;
    Setup setup;
    int runs;  // length changes in a row
};

const ViewCase CASES[] = {
    {"FirstProcessOfTheNamespaceChrooted", Setup::chrooted_first, 3},
    {"FirstProcessEndsWhileItIsRead", Setup::first_ends, 2},
    {"OnlyProcessCannotBeRead", Setup::unreadable, 1},
    {"OnlyShortLivedProcessesInTheNamespace", Setup::short_lived, 12},
    {"BindMountHereRunGivenTheSource", Setup::own, 1},
};

// The namespaces and processes of a case, stopped and undone on every path.
struct World {
    std::vector<std::unique_ptr<Child>> holders;
    Unmount private_base;    // the scratch directory, mounted on itself
    Unmount kept_namespace;  // the mount of the namespace file within it
    std::vector<std::unique_ptr<Loop>> loops;  // stopped before the namespace file goes
    std::string other;  // the namespace file through which the other name is read
    std::string refusal;  // why the case cannot be made here

    // A namespace of its own with the file mounted at `s.view`, its holder
    // chrooted to `s.jail` if asked; false (with `refusal`) when not made.
    bool make(const Scene& s, bool chrooted) {
        const char* source = s.pw.c_str();
        const char* target = s.view.c_str();
        const char* jail = chrooted ? s.jail.c_str() : nullptr;
        holders.push_back(std::make_unique<Child>([=] {
            return own_namespace_with(source, target) &&
                   (jail == nullptr || (::chroot(jail) == 0 && ::chdir("/") == 0));
        }));
        refusal = holders.back()->refusal();
        return refusal.empty();
    }
    std::string namespace_of(std::size_t holder) const {
        return "/proc/" + std::to_string(holders[holder]->pid()) + "/ns/mnt";
    }
    // A second process in the first one's namespace, at its root.
    void join() {
        const int nsfd = ::open(namespace_of(0).c_str(), O_RDONLY | O_CLOEXEC);
        holders.push_back(std::make_unique<Child>([=] { return ::setns(nsfd, CLONE_NEWNS) == 0; }));
        ::close(nsfd);
        other = namespace_of(1);
    }
    // The first process's namespace kept by the file `s.ns`, the process gone.
    void keep(const Scene& s) {
        // A namespace file can be mounted only where mounts do not propagate.
        ASSERT_EQ(::mount(s.base.c_str(), s.base.c_str(), nullptr, MS_BIND, nullptr), 0);
        private_base.path = s.base;
        ASSERT_EQ(::mount(nullptr, s.base.c_str(), nullptr, MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount(namespace_of(0).c_str(), s.ns.c_str(), nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        kept_namespace.path = s.ns;
        holders[0]->stop();
        other = s.ns;
    }
};

// The run under strace, every open through the first holder's /proc
// directory failing as when the process has just ended.
Options first_ended(const std::string& tmp, pid_t first) {
    const std::string proc = "/proc/" + std::to_string(first);
    // Only its directory: strace takes an -P path for what it resolves to
    // (its root is "/", which the run opens too), and matches an openat by
    // the directory it is relative to.
    return under_strace(tmp, {"-P", proc, "-e", "trace=openat", "-e", "inject=openat:error=ESRCH"});
}

class MountViews : public ::testing::TestWithParam<ViewCase> {};

TEST_P(MountViews, EveryLengthChangeKeepsTheInodeAndBothNamesShowIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make mount namespaces and look into them";
    }
    const ViewCase& c = GetParam();
    Scene s;
    World w;
    if (c.setup != Setup::own && !w.make(s, c.setup == Setup::chrooted_first)) {
        GTEST_SKIP() << "cannot make a private mount namespace here: " << w.refusal;
    }
    if (c.setup == Setup::chrooted_first || c.setup == Setup::first_ends) {
        w.join();
        ASSERT_EQ(w.holders[1]->refusal(), "");
    }
    if (c.setup == Setup::first_ends || c.setup == Setup::unreadable) {
        SKIP_WITHOUT_STRACE_PATHS();
    }
    if (c.setup == Setup::unreadable) {
        w.other = w.namespace_of(0);
    }
    if (c.setup == Setup::short_lived) {
        if (std::system("nsenter --version >/dev/null 2>&1") != 0) {
            ASSERT_FALSE(checks_required()) << "nsenter (package util-linux) is missing";
            GTEST_SKIP() << "nsenter (package util-linux) is missing";
        }
        ASSERT_NO_FATAL_FAILURE(w.keep(s));
        for (int i = 0; i < 3; ++i) {
            w.loops.push_back(
                std::make_unique<Loop>("while :; do nsenter --mount=" + s.ns + " true; done"));
        }
    }
    if (c.setup == Setup::own) {
        if (std::string why = private_namespace_unusable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    const ino_t before = s.inode();
    for (int run = 0; run < c.runs; ++run) {
        const std::string user = "user" + std::to_string(run);
        Options o = c.setup == Setup::first_ends || c.setup == Setup::unreadable
                        ? first_ended(s.base, w.holders[0]->pid())
                        : with_tmp(s.base);
        if (c.setup == Setup::own) {
            o.prefix = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                        "mount --bind " + s.pw + " " + s.view + " && \"$0\" \"$@\" && cat " +
                            s.view + " >" + s.seen};
        }
        Outcome r = run_script({"--delete", s.pw, user}, "", o);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string now = read_file(s.pw);
        ASSERT_EQ(now.find(user + ":"), std::string::npos) << now;
        EXPECT_EQ(s.inode(), before) << "run " << run << " went by rename";
        EXPECT_EQ(c.setup == Setup::own ? read_file(s.seen) : read_in(w.other, s.view), now)
            << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MountViews, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet::testing
