// Faults around the run: full and read-only file systems, files the user may
// not write, a directory or a link in the password file's place, SIGKILL at
// any moment, a terminal that hangs up, runs at the same time, and a batch
// in a control group with little memory left. The cases that mount file
// systems, change user or make a control group need root and skip without
// it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "base/fd.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

const char* const NO_SPACE = "No space left on device";

bool is_root() {
    return ::geteuid() == 0;
}

#define SKIP_UNLESS_ROOT()                                                 \
    if (!is_root()) {                                                      \
        GTEST_SKIP() << "needs root to mount file systems or change user"; \
    }

// A tmpfs mounted over `dir` for the life of the object.
class Tmpfs {
public:
    Tmpfs(std::string dir, const std::string& options) : dir_(std::move(dir)) {
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = std::strerror(errno);
            dir_.clear();
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    ~Tmpfs() {
        if (!dir_.empty()) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return !dir_.empty(); }
    const std::string& error() const { return error_; }
    bool make_read_only() {
        return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string dir_;
    std::string error_;
};

#define MOUNT_OR_SKIP(var, dir, options)                              \
    Tmpfs var((dir), (options));                                      \
    if (!var.mounted()) {                                             \
        GTEST_SKIP() << "cannot mount a tmpfs here: " << var.error(); \
    }

// Writes to `path` until the file system has no room left; false if it ends
// otherwise.
bool fill_blocks(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    int err = errno;
    ::close(fd);
    return err == ENOSPC;
}

// Makes files in `dir` until the file system has no inode left; false if it
// ends otherwise.
bool fill_inodes(const std::string& dir) {
    for (int i = 0;; ++i) {
        std::string path = dir + "/i" + std::to_string(i);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return errno == ENOSPC;
        }
        ::close(fd);
    }
}

const char* const OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\n";

// ---------------------------------------------------------------------------
// TMPDIR on a full file system: the run fails before the password file
// changes, and leaves no temporary file behind.

struct FullTmp {
    const char* name;
    const char* mount_options;
    bool inodes;         // fill the inodes; otherwise the blocks
    std::size_t length;  // of the password file's content
};

class FullTmpDir : public ::testing::TestWithParam<FullTmp> {};

TEST_P(FullTmpDir, FailsAndLeavesEverythingAsItWas) {
    SKIP_UNLESS_ROOT();
    const FullTmp& c = GetParam();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    MOUNT_OR_SKIP(mount, tmp, c.mount_options);
    ASSERT_TRUE(c.inodes ? fill_inodes(tmp) : fill_blocks(tmp + "/filler"));
    const std::vector<std::string> filled = names_in(tmp);
    std::string old = OLD;
    while (old.size() < c.length) {
        old += "# padding padding padding padding padding padding padding padding\n";
    }
    write_file(dir / "pw", old);

    Outcome r = run_script({dir / "pw", "alice"}, "secret\nsecret\n", with_tmp(tmp));

    EXPECT_EQ(r.status, 1);
    if (c.inodes) {
        EXPECT_EQ(r.err, "Could not open temp file.\n");
    } else {
        EXPECT_NE(r.err.find("Could not write temp file in " + tmp + ": "), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::string(": ") + NO_SPACE + "\n"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(same_content(read_file(dir / "pw"), old));
    EXPECT_EQ(names_in(tmp), filled);
}

INSTANTIATE_TEST_SUITE_P(Faults, FullTmpDir,
                         ::testing::Values(FullTmp{"NoBlocksSmallFile", "size=64k", false, 0},
                                           FullTmp{"NoBlocksFileLargerThanTheBuffer", "size=64k",
                                                   false, 600 * 1024},
                                           FullTmp{"NoInodes", "size=64k,nr_inodes=8", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The password file on a file system that cannot take the new content. Never
// are both lost: either the file is as it was, or the message names a kept
// temporary file holding the new content. The room is reserved before a byte
// changes, so the program gives the first.

struct FullPw {
    const char* name;
    const char* mount_options;
    bool sparse;  // the old content has a hole that the copy must fill
};

class FullPasswdFs : public ::testing::TestWithParam<FullPw> {};

TEST_P(FullPasswdFs, KeepsTheOldContentOrTheNew) {
    SKIP_UNLESS_ROOT();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string mnt = make_dir(dir, "mnt");
    std::string pw = mnt + "/pw";
    MOUNT_OR_SKIP(mount, mnt, GetParam().mount_options);
    std::string old;
    std::string user;
    if (GetParam().sparse) {
        // alice's entry first, then a hole of 1 MiB (a line of NULs), then bob.
        // Her new entry is longer, so that all after it moves and the hole
        // must be written.
        write_file(pw, "alice:*\n");
        ASSERT_EQ(::truncate(pw.c_str(), 1 << 20), 0);
        std::FILE* f = std::fopen(pw.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs("\nbob:abcdefghijklm\n", f);
        std::fclose(f);
        user = "alice";
    } else {
        // Two pages all but 10 bytes, and no page free: the appended entry needs one.
        old = OLD;
        old += std::string(2 * 4096 - 10 - old.size() - 1, '#') + "\n";
        write_file(pw, old);
        ASSERT_TRUE(fill_blocks(mnt + "/filler"));
        user = "carol";
    }
    old = read_file(pw);

    Outcome r = run_script({pw, user}, "secret\nsecret\n", with_tmp(tmp));

    EXPECT_EQ(r.status, 1);
    const std::string kept = "; its new content is kept in ";
    std::size_t at = r.err.find(kept);
    if (at != std::string::npos) {
        std::string name = r.err.substr(at + kept.size());
        name.pop_back();  // the line end
        EXPECT_TRUE(is_new_content(old, read_file(name), user, "secret")) << name;
    } else {
        EXPECT_TRUE(same_content(read_file(pw), old));
        EXPECT_TRUE(names_in(tmp).empty());
    }
    // What the program gives: the full disk is found before the file changes.
    EXPECT_EQ(r.err,
              std::string(PROMPTS) + "Could not write passwd file " + pw + ": " + NO_SPACE + "\n");
    EXPECT_TRUE(same_content(read_file(pw), old));
    EXPECT_TRUE(names_in(tmp).empty());
    // The reservation that failed is given back.
    struct stat st {};
    ASSERT_EQ(::stat(pw.c_str(), &st), 0);
    EXPECT_LE(st.st_blocks * 512, ((st.st_size + 4095) / 4096) * 4096);
}

INSTANTIATE_TEST_SUITE_P(Faults, FullPasswdFs,
                         ::testing::Values(FullPw{"AppendCrossesAPage", "size=64k", false},
                                           FullPw{"HoleToFill", "size=256k", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// By rename, on a file system with room for only part of the new file: the
// write of its one chunk puts what fits and the next one fails, so that the
// run fails before the rename, and the old file stays whole.
TEST(FullPasswdFs, ByRenameKeepsTheOldFileWhenOnlyPartOfTheNewFits) {
    SKIP_UNLESS_ROOT();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string mnt = make_dir(dir, "mnt");
    std::string pw = mnt + "/pw";
    MOUNT_OR_SKIP(mount, mnt, "size=256k");
    // alice's entry first, and longer afterwards: all of the 100 kB moves.
    std::string old = "alice:*\n";
    for (int i = 0; old.size() < 100 * 1024; ++i) {
        old += "user" + std::to_string(i) + ":abcdefghijklm\n";
    }
    write_file(pw, old);
    // Room for about half of the new file.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(mnt.c_str(), &fs), 0);
    const std::size_t free = static_cast<std::size_t>(fs.f_bavail) * fs.f_bsize;
    ASSERT_GT(free, 100U * 1024);
    write_file(mnt + "/filler", std::string(free - 48 * 1024, 'x'));

    Outcome r = run_script({pw, "alice"}, "secret\nsecret\n", with_tmp(tmp));

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              std::string(PROMPTS) + "Could not write passwd file " + pw + ": " + NO_SPACE + "\n");
    EXPECT_TRUE(same_content(read_file(pw), old));
    EXPECT_EQ(names_in(mnt), (std::vector<std::string>{"filler", "pw"}));
    EXPECT_TRUE(names_in(tmp).empty());
}

// ---------------------------------------------------------------------------
// Writes interrupted before they write anything (EINTR): every write of the
// journal and of the change into the password file, or of the new file that
// is renamed over it, fails so once, and the run writes it again. The change
// is a shifted rest of the file (three chunks, in place or in the new file),
// or the 13 bytes of a hash.

struct Interrupted {
    const char* name;
    const char* old_entry;  // alice's entry in the old content
    bool in_place;          // --in-place: through the journal
    std::size_t writes;     // the writes at least, each interrupted once
};

void PrintTo(const Interrupted& c, std::ostream* os) {
    *os << c.name;
}

class InterruptedWrites : public ::testing::TestWithParam<Interrupted> {};

TEST_P(InterruptedWrites, AreWrittenAgain) {
    SKIP_WITHOUT_STRACE();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = dir / "pw";
    std::string old = std::string("# staff\nbob:abcdefghijklm\n") + GetParam().old_entry + "\n";
    while (old.size() < 600 * 1024) {
        old += "# padding padding padding padding padding padding padding padding\n";
    }
    write_file(pw, old);
    const std::string log = dir / "strace.log";
    // (The last -o names where strace tells the calls.)
    Options options = under_strace(
        tmp, {"-o", log, "-e", "trace=pwrite64", "-e", "inject=pwrite64:error=EINTR:when=1+2"});

    std::vector<std::string> args{pw, "alice"};
    if (GetParam().in_place) {
        args.insert(args.begin(), "--in-place");
    }
    Outcome r = run_script(args, "secret\nsecret\n", options);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, PROMPTS);
    EXPECT_TRUE(is_new_content(old, read_file(pw), "alice", "secret"));
    EXPECT_TRUE(names_in(tmp).empty());
    // In place: the journal's header, bytes and checksum, then the change.
    const std::string trace = read_file(log);
    std::size_t interrupted = 0;
    for (std::size_t at = trace.find("(INJECTED)"); at != std::string::npos;
         at = trace.find("(INJECTED)", at + 1)) {
        ++interrupted;
    }
    EXPECT_GE(interrupted, GetParam().writes) << trace;
}

INSTANTIATE_TEST_SUITE_P(Faults, InterruptedWrites,
                         ::testing::Values(Interrupted{"ShiftedRest", "alice:*", true, 4},
                                           Interrupted{"ShiftedRestByRename", "alice:*", false, 3},
                                           Interrupted{"OneHash", "alice:nopqrstuvwxyz", false, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The temporary file is named only where no journal can be made (here: the
// file's name leaves no room for one beside it, and a file of another user
// holds the journal's name in TMPDIR); when that name will not go after a
// successful update, the run says so, naming the file, and still succeeds, as
// the password file is complete. (The first unlink is the one that looks for
// an unfinished new file.)
TEST(TempFileRemoval, ThatFailsIsReported) {
    SKIP_UNLESS_ROOT();  // to give the file at the journal's name to another user
    SKIP_WITHOUT_STRACE();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = dir / std::string(250, 'p');
    write_file(pw, OLD);
    struct stat st {};
    ASSERT_EQ(::stat(pw.c_str(), &st), 0);
    const std::string blocked =
        tmp + "/quillet-journal-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
    write_file(blocked, "someone else's\n");
    ASSERT_EQ(::chown(blocked.c_str(), 12345, 12345), 0);

    Outcome r =
        run_script({pw, "alice"}, "secret\nsecret\n",
                   under_strace(tmp, {"-e", "inject=unlink,unlinkat:error=EACCES:when=2+"}));

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_new_content(OLD, read_file(pw), "alice", "secret"));
    std::vector<std::string> left = names_in(tmp);
    ASSERT_EQ(left.size(), 2U);
    const std::string kept = tmp + "/" + left[0] == blocked ? left[1] : left[0];
    EXPECT_EQ(kept.size(), 13U) << kept;
    EXPECT_EQ(r.err, std::string(PROMPTS) + "Could not remove temp file " + tmp + "/" + kept +
                         ": Permission denied\n");
    EXPECT_EQ(read_file(blocked), "someone else's\n");
}

// ---------------------------------------------------------------------------
// A password file that may not be written: the message comes before any
// prompt and nothing changes.

// Makes `options` run the program as nobody:nogroup, from a copy in `dir`
// (the build tree may be out of nobody's reach); false when setpriv cannot.
bool as_nobody(Options& options, const ScratchDir& dir) {
    if (std::system("setpriv --reuid=nobody --regid=nogroup --clear-groups true "
                    ">/dev/null 2>&1") != 0) {
        return false;
    }
    options.binary = dir / "quillet";
    fs::copy_file(program(), options.binary);
    ::chmod(options.binary.c_str(), 0755);
    options.prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    return true;
}

struct Unwritable {
    const char* name;
    bool unprivileged;  // runs as nobody on a file of root's; otherwise a read-only mount
    Mode mode;
    const char* error;  // the fopen line's text
};

class UnwritableFile : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableFile, IsRefusedBeforeAnyPrompt) {
    SKIP_UNLESS_ROOT();
    const Unwritable& c = GetParam();
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);  // nobody must reach the files
    std::string tmp = make_dir(dir, "tmp", c.unprivileged ? 01777 : 0700);
    std::string mnt = make_dir(dir, "mnt", 0755);
    std::string pw = mnt + "/pw";
    Options options = with_tmp(tmp);
    std::unique_ptr<Tmpfs> mount;
    if (c.unprivileged) {
        if (!as_nobody(options, dir)) {
            GTEST_SKIP() << "setpriv cannot run a command as nobody:nogroup here";
        }
        if (c.mode != Mode::create_new) {
            write_file(pw, OLD);
            ::chmod(pw.c_str(), 0644);
        }
    } else {
        mount = std::make_unique<Tmpfs>(mnt, "size=64k,mode=0755");
        if (!mount->mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << mount->error();
        }
        if (c.mode != Mode::create_new) {
            write_file(pw, OLD);
        }
        ASSERT_TRUE(mount->make_read_only()) << std::strerror(errno);
    }
    const std::vector<std::string> before = names_in(mnt);

    Outcome r = run_script(args_for(c.mode, pw, "alice"), "secret\nsecret\n", options);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Could not open passwd file " + pw + " for writing.\nfopen: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(mnt), before);
    if (c.mode != Mode::create_new) {
        EXPECT_EQ(read_file(pw), OLD);
    }
    EXPECT_TRUE(names_in(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnwritableFile,
    ::testing::Values(
        Unwritable{"ReadOnlyMountUpdate", false, Mode::update, "Read-only file system"},
        Unwritable{"ReadOnlyMountCreateExisting", false, Mode::create_existing,
                   "Read-only file system"},
        Unwritable{"ReadOnlyMountCreateNew", false, Mode::create_new, "Read-only file system"},
        Unwritable{"OtherUserUpdate", true, Mode::update, "Permission denied"},
        Unwritable{"OtherUserCreateExisting", true, Mode::create_existing, "Permission denied"},
        Unwritable{"OtherUserCreateNew", true, Mode::create_new, "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// A drop box: a directory that the user may write but not read (mode 1733).
// A file made there is on disk all the same, and the run succeeds.
TEST(DropBox, CreateMakesTheFileThere) {
    SKIP_UNLESS_ROOT();
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);  // nobody must reach the files
    std::string tmp = make_dir(dir, "tmp", 01777);
    std::string pw = make_dir(dir, "drop", 01733) + "/pw";
    Options options = with_tmp(tmp);
    if (!as_nobody(options, dir)) {
        GTEST_SKIP() << "setpriv cannot run a command as nobody:nogroup here";
    }

    Outcome r = run_script({"-c", pw, "alice"}, "secret\nsecret\n", options);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, PROMPTS);
    EXPECT_TRUE(is_only_entry(read_file(pw), "alice", "secret"));
}

// Update mode on a file that exists but will not open for reading: the cause
// is told, and never the advice to use -c, which would empty the file.

struct Unreadable {
    const char* name;
    int error;  // what every open of the password file fails with
};

class UnreadableFile : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableFile, IsReportedWithTheCause) {
    SKIP_WITHOUT_STRACE_PATHS();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = dir / "pw";
    write_file(pw, OLD);
    const std::string injection =
        "inject=open,openat:error=" + std::string(strerrorname_np(GetParam().error));

    Outcome r = run_script({pw, "alice"}, "secret\nsecret\n",
                           under_strace(tmp, {"-P", pw, "-e", injection}));

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open passwd file " + pw +
                         " for reading.\nfopen: " + std::strerror(GetParam().error) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(pw), OLD);
    EXPECT_TRUE(names_in(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableFile,
                         ::testing::Values(Unreadable{"PermissionDenied", EACCES},
                                           Unreadable{"TooManyOpenFiles", EMFILE},
                                           Unreadable{"IoError", EIO}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A directory or a symbolic link in the password file's place.

class DirectoryInPlace : public ::testing::TestWithParam<Mode> {};

TEST_P(DirectoryInPlace, IsRefusedAndNothingIsMade) {
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = make_dir(dir, "pw");

    Outcome r = run_script(args_for(GetParam(), pw, "alice"), "secret\nsecret\n", with_tmp(tmp));

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open passwd file " + pw + " for writing.\nfopen: Is a directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(names_in(pw).empty());
    EXPECT_TRUE(names_in(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, DirectoryInPlace,
                         ::testing::Values(Mode::create_existing, Mode::update),
                         [](const auto& info) {
                             return info.param == Mode::update ? "Update" : "Create";
                         });

// A FIFO, a device or a socket in the password file's place is refused before
// any prompt, in both modes, and is left as it was; opening a FIFO must not
// wait for a reader (with the signals held, nothing could end that wait).

enum class Special { fifo, device, socket };

std::string special_name(Special kind) {
    switch (kind) {
        case Special::fifo:
            return "Fifo";
        case Special::device:
            return "Device";
        case Special::socket:
            return "Socket";
    }
    return "";
}

using SpecialCase = std::tuple<Special, Mode>;

class SpecialFileInPlace : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialFileInPlace, IsRefusedBeforeAnyPrompt) {
    auto [kind, mode] = GetParam();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = dir / "pw";
    Fd socket_fd;
    switch (kind) {
        case Special::fifo:
            ASSERT_EQ(::mkfifo(pw.c_str(), 0600), 0) << std::strerror(errno);
            break;
        case Special::device: {
            // A node of its own for the null device: never the system's,
            // which a faulty run could remove or replace.
            if (!is_root()) {
                GTEST_SKIP() << "needs root to make a device node";
            }
            ASSERT_EQ(::mknod(pw.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0)
                << std::strerror(errno);
            Fd node(::open(pw.c_str(), O_RDWR | O_CLOEXEC));
            if (!node.valid()) {
                GTEST_SKIP() << "the scratch directory's file system does not open devices: "
                             << std::strerror(errno);
            }
            break;
        }
        case Special::socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(pw.size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, pw.c_str());
            socket_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ASSERT_EQ(
                ::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
                << std::strerror(errno);
            break;
        }
    }
    struct stat before {};
    ASSERT_EQ(::stat(pw.c_str(), &before), 0);

    Session s(args_for(mode, pw, "alice"), with_tmp(tmp));
    Outcome r = s.finish(5s);

    EXPECT_FALSE(s.timed_out());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Passwd file " + pw + " is not a regular file.\n");
    EXPECT_EQ(r.out, "");
    struct stat after {};
    ASSERT_EQ(::stat(pw.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_TRUE(names_in(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, SpecialFileInPlace,
                         ::testing::Combine(::testing::Values(Special::fifo, Special::device,
                                                              Special::socket),
                                            ::testing::Values(Mode::create_existing, Mode::update)),
                         [](const auto& info) {
                             return special_name(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Mode::update ? "Update" : "Create");
                         });

// The one process that strace at `strace_pid` runs (-1 while there is none).
pid_t traced_child(pid_t strace_pid) {
    const std::string pid = std::to_string(strace_pid);
    std::string children = read_file("/proc/" + pid + "/task/" + pid + "/children");
    return children.empty() ? -1 : std::stoi(children);
}

// Whether `pid` is inside system call `nr`.
bool in_syscall(pid_t pid, long nr) {
    return read_file("/proc/" + std::to_string(pid) + "/syscall")
        .starts_with(std::to_string(nr) + " ");
}

// A FIFO put in the password file's place after the run checked the file and
// before it opened it: the open does not wait, and the run refuses the FIFO.
class SwappedForAFifo : public ::testing::TestWithParam<Mode> {};

TEST_P(SwappedForAFifo, BetweenTheCheckAndTheOpenIsRefused) {
    SKIP_WITHOUT_STRACE_PATHS();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = dir / "pw";
    std::string fifo = dir / "fifo";
    write_file(pw, OLD);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // A reader of the FIFO: once a writer has opened it (and gone), it sees a
    // hang-up. The run must never open what is not a regular file.
    Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    // Create mode opens the existing file after its exclusive open has failed.
    const char* open = GetParam() == Mode::update ? "1" : "2";
    Session s(args_for(GetParam(), pw, "alice"),
              under_strace(tmp, {"-P", pw, "-e",
                                 "inject=openat:delay_enter=1000000:when=" + std::string(open)}));
    // Asked each time: strace runs short-lived children of its own at first.
    auto held_in_open = [&] {
        pid_t run = traced_child(s.pid());
        return run > 0 && in_syscall(run, SYS_openat);
    };
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline;) {
        if (held_in_open()) {
            std::this_thread::sleep_for(50ms);  // held there, not passing through
            if (held_in_open()) {
                break;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(held_in_open()) << "the run was not seen in its open of the password file";
    ASSERT_EQ(::rename(fifo.c_str(), pw.c_str()), 0) << std::strerror(errno);

    Outcome r = s.finish(10s);

    EXPECT_FALSE(s.timed_out());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Passwd file " + pw + " is not a regular file.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_fifo(pw));
    EXPECT_TRUE(names_in(tmp).empty());
    pollfd p{reader.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the run opened the FIFO (revents " << p.revents << ")";
}

INSTANTIATE_TEST_SUITE_P(Faults, SwappedForAFifo,
                         ::testing::Values(Mode::create_existing, Mode::update),
                         [](const auto& info) {
                             return info.param == Mode::update ? "Update" : "Create";
                         });

class LinkInPlace : public ::testing::TestWithParam<Mode> {};

TEST_P(LinkInPlace, IsFollowedAndStaysALink) {
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string target = make_dir(dir, "real") + "/pw";
    std::string link = dir / "pw";
    if (GetParam() != Mode::create_new) {
        write_file(target, OLD);
    }
    fs::create_symlink(target, link);

    Outcome r = run_script(args_for(GetParam(), link, "alice"), "secret\nsecret\n", with_tmp(tmp));

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), target);
    std::string content = read_file(target);
    if (GetParam() == Mode::update) {
        EXPECT_TRUE(is_new_content(OLD, content, "alice", "secret")) << content;
    } else {
        EXPECT_TRUE(is_only_entry(content, "alice", "secret"));
    }
    EXPECT_TRUE(names_in(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkInPlace,
                         ::testing::Values(Mode::update, Mode::create_existing, Mode::create_new),
                         [](const auto& info) { return mode_name(info.param); });

// A create run through a link that points nowhere makes the file the link
// names (relative to the link's directory, not to the working directory),
// and removes that file, never the link, when it fails.

struct Dangling {
    const char* name;
    const char* answers;
    int status;
};

class DanglingLink : public ::testing::TestWithParam<Dangling> {};

TEST_P(DanglingLink, MakesTheFileItNamesAndRemovesItOnFailure) {
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string links = make_dir(dir, "links");
    std::string target = make_dir(dir, "links/sub") + "/pw";
    std::string link = links + "/pw";
    fs::create_symlink("sub/pw", link);

    Outcome r = run_script({"-c", link, "alice"}, GetParam().answers, with_tmp(tmp));

    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(fs::read_symlink(link), "sub/pw");
    if (GetParam().status == 0) {
        EXPECT_TRUE(is_only_entry(read_file(target), "alice", "secret"));
    } else {
        EXPECT_EQ(r.err, std::string(PROMPTS) + "They don't match, sorry.\n");
        EXPECT_FALSE(exists(target));
    }
    EXPECT_TRUE(names_in(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, DanglingLink,
                         ::testing::Values(Dangling{"Succeeds", "secret\nsecret\n", 0},
                                           Dangling{"AnswersDiffer", "one\ntwo\n", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The terminal hangs up at a prompt: the run ends on its own with status 1 and
// leaves everything as it was.

using HangUpCase = std::tuple<int, Mode>;  // prompt, mode

class HangUpAtPrompt : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(HangUpAtPrompt, EndsTheRunAndChangesNothing) {
    auto [prompt, mode] = GetParam();
    Place place(mode, OLD);

    Session s(place.args(), place.options());
    ASSERT_TRUE(reach_prompt(s, prompt)) << s.err();
    s.hang_up();
    Outcome r = s.finish(10s);

    EXPECT_FALSE(s.timed_out());
    EXPECT_EQ(r.status, 1) << r.err;
    place.expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Faults, HangUpAtPrompt,
                         ::testing::Combine(::testing::Values(1, 2),
                                            ::testing::Values(Mode::create_new,
                                                              Mode::create_existing, Mode::update)),
                         [](const auto& info) {
                             return "AtPrompt" + std::to_string(std::get<0>(info.param)) +
                                    mode_name(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// SIGKILL at varied moments of an update of a large file (scan, dialogue,
// the writing of the change), followed by another run: the password file then
// holds the old content or the new, and the journal is gone.

// How far a run has got: the bytes it has read and written so far ("rchar"
// and "wchar" of /proc/PID/io).
class Progress {
public:
    explicit Progress(pid_t pid)
        : fd_(::open(("/proc/" + std::to_string(pid) + "/io").c_str(), O_RDONLY | O_CLOEXEC)) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // False when the figures cannot be read (the run has gone, or no /proc).
    bool get(std::uintmax_t& read, std::uintmax_t& written) const {
        char text[512];
        ssize_t n = fd_ < 0 ? -1 : ::pread(fd_, text, sizeof text - 1, 0);
        if (n <= 0) {
            return false;
        }
        text[n] = '\0';
        return std::sscanf(text, "rchar: %ju wchar: %ju", &read, &written) == 2;
    }

private:
    int fd_;
};

// Whether `pid` is still running (not yet a zombie).
bool running(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t at = stat.rfind(')');
    return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] != 'Z';
}

// Whether the bytes of `path` at `at` differ from those of `old` there.
bool differs_at(const std::string& path, const std::string& old, std::size_t at) {
    char now[16];
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : ::pread(fd, now, sizeof now, static_cast<off_t>(at));
    if (fd >= 0) {
        ::close(fd);
    }
    return n > 0 &&
           old.compare(at, static_cast<std::size_t>(n), now, static_cast<std::size_t>(n)) != 0;
}

// The moment of a kill in an update.
struct Moment {
    enum Kind {
        read,     // the run has read `at` bytes (the scan)
        prompt,   // the run waits at the first prompt for an answer that does not come
        written,  // the run has written `at` bytes (the temporary file, then the journal)
        copied,   // the change has reached the password file at offset `at`
        grown,    // the password file has reached `at` bytes (the end of the change, the sync)
    } kind;
    std::size_t at;
};

// In place (--in-place: a longer entry would else go by rename).
TEST(Killed, NeverLosesBothTheOldAndTheNewContent) {
    std::uintmax_t r = 0;
    std::uintmax_t w = 0;
    if (!Progress(::getpid()).get(r, w)) {
        GTEST_SKIP() << "/proc/PID/io is not readable here, so a run's progress cannot be seen";
    }
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = dir / "pw";
    // 200000 entries. The user's old entry, near the start, is shorter than the
    // new one, so the copy changes every byte after it.
    const std::string user = "user001000";
    std::string old;
    char line[64];
    for (int i = 0; i < 200000; ++i) {
        if (i % 1000 == 0) {
            old += "# block " + std::to_string(i / 1000) + "\n";
        }
        std::snprintf(line, sizeof line, "user%06d:%s\n", i, i == 1000 ? "*" : "abcdefghijklm");
        old += line;
    }
    const std::size_t size = old.size();
    const std::size_t new_size = size + 12;
    const std::size_t entry_end = old.find(user + ":*\n") + user.size() + 3;

    std::vector<Moment> moments;
    for (std::size_t i = 0; i < 5; ++i) {
        moments.push_back({Moment::read, size * i / 5});
    }
    moments.push_back({Moment::prompt, 0});
    moments.push_back({Moment::written, new_size});
    for (std::size_t i = 0; i < 12; ++i) {
        moments.push_back({Moment::copied, entry_end + (size - entry_end) * i / 12});
    }
    moments.push_back({Moment::grown, new_size});

    const std::string journal = fs::canonical(dir.path()).string() + "/.pw.quillet-journal";
    int recoveries = 0;
    for (std::size_t i = 0; i < moments.size(); ++i) {
        const Moment& m = moments[i];
        SCOPED_TRACE("kill " + std::to_string(i));
        write_file(pw, old);
        for (const auto& name : names_in(tmp)) {
            fs::remove(tmp + "/" + name);
        }
        Options options = with_tmp(tmp);
        if (m.kind == Moment::prompt) {
            options.close_input = false;  // the answer never comes
        } else {
            options.input = "secret\nsecret\n";
        }
        Session s({"--in-place", pw, user}, options);
        if (m.kind == Moment::prompt) {
            ASSERT_TRUE(s.wait_for(FIRST_PROMPT)) << s.err();
        } else {
            Progress run(s.pid());
            auto reached = [&] {
                switch (m.kind) {
                    case Moment::read:
                        return run.get(r, w) && r >= m.at;
                    case Moment::written:
                        return run.get(r, w) && w >= m.at;
                    case Moment::copied:
                        return differs_at(pw, old, m.at);
                    default:
                        return fs::file_size(pw) >= m.at;
                }
            };
            while (!reached() && running(s.pid())) {
            }
        }
        s.send(SIGKILL);
        s.finish();

        // The next run, whose dialogue fails, finds the journal first.
        const std::string killed = read_file(pw);
        const bool whole = killed == old || is_new_content(old, killed, user, "secret");
        Outcome next = run_script({pw, user}, "one\ntwo\n", with_tmp(tmp));
        const std::string refused = std::string(PROMPTS) + "They don't match, sorry.\n";
        const std::string recovered =
            "Recovered an interrupted update of passwd file " + pw + ".\n";
        EXPECT_EQ(next.status, 1);
        EXPECT_TRUE(next.err == refused || next.err == recovered + refused) << next.err;
        if (!whole) {
            EXPECT_EQ(next.err, recovered + refused)
                << "the killed run left " << killed.size() << " bytes of neither content";
            ++recoveries;
        }
        std::string content = read_file(pw);
        EXPECT_TRUE(content == old || is_new_content(old, content, user, "secret"))
            << "after the next run the password file holds neither content (" << content.size()
            << " bytes)";
        EXPECT_FALSE(exists(journal)) << "the journal is still there";
    }
    // The kills during the writing of the change leave it half written.
    EXPECT_GT(recoveries, 0);
    RecordProperty("recoveries", recoveries);
}

// ---------------------------------------------------------------------------
// Runs at the same time on one file wait for each other's lock: every change
// lands, once, and the comments stay where they were.

TEST(Concurrent, RunsOnOneFileKeepEveryChange) {
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = dir / "pw";
    const int n = 32;
    auto name = [](const char* kind, int i) {
        char s[16];
        std::snprintf(s, sizeof s, "%s%02d", kind, i);
        return std::string(s);
    };
    std::vector<std::string> old_lines;
    for (int i = 0; i < n; ++i) {
        old_lines.push_back("# before " + name("old", i));
        old_lines.push_back(name("old", i) + ":abcdefghijklm");
    }
    old_lines.push_back("# end");
    std::string old;
    for (const auto& l : old_lines) {
        old += l + "\n";
    }
    write_file(pw, old);

    std::vector<std::string> users;
    for (int i = 0; i < n; ++i) {
        users.push_back(name("new", i));
        users.push_back(name("old", i));
    }
    std::vector<std::unique_ptr<Session>> runs;
    for (const auto& u : users) {
        Options o = with_tmp(tmp);
        o.input = u + "\n" + u + "\n";  // the password is the user's name
        runs.push_back(std::make_unique<Session>(std::vector<std::string>{pw, u}, o));
    }
    const std::string waiting = waiting_line(pw);
    for (auto& s : runs) {
        Outcome r = s->finish(60s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err == PROMPTS || r.err == waiting + PROMPTS) << r.err;
    }

    // The old lines in their places, each old entry with its new hash; then
    // the new users, in the order their runs got the lock.
    std::vector<std::string> lines;
    std::istringstream in(read_file(pw));
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), old_lines.size() + n);
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (i < old_lines.size() && old_lines[i][0] == '#') {
            EXPECT_EQ(l, old_lines[i]);
            continue;
        }
        std::string user = l.substr(0, l.find(':'));
        if (i < old_lines.size()) {
            EXPECT_EQ(user, old_lines[i].substr(0, old_lines[i].find(':')));
        } else {
            EXPECT_EQ(user.substr(0, 3), "new") << l;
        }
        EXPECT_TRUE(has_entry(l, user, user)) << l;
        ++seen[user];
    }
    for (const auto& u : users) {
        EXPECT_EQ(seen[u], 1) << u;
    }
    EXPECT_TRUE(names_in(tmp).empty());
}

// ---------------------------------------------------------------------------
// The lock passes from a run that fails to one that waited for it. The
// failed run's removal of a file it made is made slow with strace, which
// opens wide any gap between that removal and the release of the lock.

// Types two answers at the prompts of `s`, which has shown its first one.
bool answer(Session& s, const std::string& first, const std::string& second) {
    s.type(first);
    if (!s.wait_for(SECOND_PROMPT)) {
        return false;
    }
    s.type(second);
    return true;
}

TEST(LockHandover, UpdateWaitingForAFailedCreateFindsTheFileGone) {
    SKIP_WITHOUT_STRACE();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = dir / "pw";
    Session create({"-c", pw, "alice"},
                   under_strace(tmp, {"-e", "inject=unlink,unlinkat:delay_enter=500000"}, true));
    ASSERT_TRUE(create.wait_for(FIRST_PROMPT)) << create.err();
    Options options = with_tmp(tmp);
    options.input = "b\nb\n";
    Session update({pw, "bob"}, options);
    ASSERT_TRUE(update.wait_for(waiting_line(pw))) << update.err();
    ASSERT_TRUE(answer(create, "one\r", "two\r"));
    EXPECT_EQ(create.finish().status, 1);

    Outcome r = update.finish();

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, waiting_line(pw) + "Could not open passwd file " + pw +
                         " for reading.\nUse -c option to create new one.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(pw));
    EXPECT_TRUE(names_in(tmp).empty());
}

// The run that made the file is slowed before it takes the lock, so that a
// run that found the file there takes it first and writes its entry. The
// maker then fails its dialogue (answers that differ), or is interrupted at
// its prompt, and must leave that entry alone.
class LockHandoverToTheMaker : public ::testing::TestWithParam<bool> {};

TEST_P(LockHandoverToTheMaker, KeepsAFileAnotherRunWrote) {
    SKIP_WITHOUT_STRACE();
    const bool interrupted = GetParam();
    ScratchDir dir;
    std::string tmp = make_dir(dir, "tmp");
    std::string pw = dir / "pw";
    Options options =
        under_strace(tmp, {"-e", "inject=flock:delay_enter=2000000:when=1"}, interrupted);
    if (!interrupted) {
        options.input = "x\ny\n";  // answers that differ
    }
    Session maker({"-c", pw, "bob"}, options);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!exists(pw) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(exists(pw));
    Session writer({"-c", pw, "alice"}, with_tmp(tmp, true));
    ASSERT_TRUE(writer.wait_for(FIRST_PROMPT)) << writer.err();
    ASSERT_TRUE(maker.wait_for(waiting_line(pw))) << maker.err();
    ASSERT_TRUE(answer(writer, "a\r", "a\r"));
    EXPECT_EQ(writer.finish().status, 0);
    if (interrupted) {
        ASSERT_TRUE(maker.wait_for(FIRST_PROMPT)) << maker.err();
        ASSERT_EQ(::kill(traced_child(maker.pid()), SIGINT), 0);
    }

    Outcome r = maker.finish();

    EXPECT_NE(r.status, 0);
    if (!interrupted) {
        EXPECT_EQ(r.err, waiting_line(pw) + PROMPTS + "They don't match, sorry.\n");
    }
    EXPECT_TRUE(is_only_entry(read_file(pw), "alice", "a"));
}

INSTANTIATE_TEST_SUITE_P(Ends, LockHandoverToTheMaker, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Interrupted" : "AnswersDiffer"; });

// The process's memory control group (version 1, the one this file system
// layout gives a writable hierarchy for), as "/sys/fs/cgroup/memory/PATH";
// "" when there is none.
std::string memory_group() {
    std::istringstream lines(read_file("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first != std::string::npos && second != std::string::npos &&
            ("," + line.substr(first + 1, second - first - 1) + ",").find(",memory,") !=
                std::string::npos) {
            return "/sys/fs/cgroup/memory" + line.substr(second + 1);
        }
    }
    return {};
}

// A memory control group made below the process's own, with `limit` bytes
// (memory and swap), removed with the object once no process is left in it.
class MemoryGroup {
public:
    explicit MemoryGroup(std::size_t limit) {
        const std::string parent = memory_group();
        if (parent.empty() || !exists(parent + "/memory.limit_in_bytes")) {
            error_ = "no version 1 memory control group to make a group in";
            return;
        }
        const std::string dir = parent + "/quillet-test-" + std::to_string(::getpid());
        if (::mkdir(dir.c_str(), 0700) != 0) {
            error_ = "cannot make a memory control group: " + std::string(std::strerror(errno));
            return;
        }
        dir_ = dir;
        write_file(dir_ + "/memory.limit_in_bytes", std::to_string(limit));
        if (exists(dir_ + "/memory.memsw.limit_in_bytes")) {
            write_file(dir_ + "/memory.memsw.limit_in_bytes", std::to_string(limit));
        }
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;
    ~MemoryGroup() {
        if (!dir_.empty()) {
            ::rmdir(dir_.c_str());
        }
    }
    bool made() const { return !dir_.empty(); }
    const std::string& error() const { return error_; }
    std::string procs() const { return dir_ + "/cgroup.procs"; }

private:
    std::string dir_;
    std::string error_;
};

// yescrypt at cost 5 takes 16 MiB per hash. In a control group of 256 MiB
// of which a tmpfs file holds 128 MiB, the run counts its threads from the
// room left (128 MiB less 16 MiB spare: at most 7 hashing at once, and one
// more for the progress line), not from the group's whole limit, which on
// enough processors starts a thread for each and the group's OOM killer
// ends the run.
TEST(BatchInAMemoryGroup, HashesOnTheThreadsThatFitInTheRoomLeft) {
    SKIP_UNLESS_ROOT();
    SKIP_WITHOUT_STRACE();
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory would count against the group's limit";
#endif
    constexpr unsigned MOST_THREADS = 7 + 1;
    if (std::thread::hardware_concurrency() <= MOST_THREADS + 2) {
        GTEST_SKIP() << "needs more than " << MOST_THREADS + 2
                     << " processors, else they bound the threads before the memory does";
    }
    ScratchDir dir;
    const std::string fill = make_dir(dir, "fill");
    MOUNT_OR_SKIP(tmpfs, fill, "size=160m");
    MemoryGroup group(std::size_t{256} << 20);
    if (!group.made()) {
        GTEST_SKIP() << group.error();
    }
    std::string list;
    std::vector<std::pair<std::string, std::string>> users;
    for (int i = 0; i < 30; ++i) {
        users.emplace_back("u" + std::to_string(i), "pw" + std::to_string(i));
        list += users.back().first + ":" + users.back().second + "\n";
    }
    write_file(dir / "list", list);
    Options options = inside(dir.path());
    options.prefix = {"sh",
                      "-c",
                      "echo $$ > " + group.procs() + " && head -c " + std::to_string(128 << 20) +
                          " /dev/zero > " + fill + "/taken && exec \"$@\"",
                      "sh",
                      "strace",
                      "-f",
                      "-qq",
                      "-e",
                      "trace=clone,clone3",
                      "-o",
                      dir / "threads"};
    Outcome r = run_script(
        {"--batch", "-c", "--quiet", "--method=yescrypt", "--cost=5", dir / "pw", dir / "list"}, "",
        options);
    ASSERT_EQ(r.status, 0) << r.err;
    // One line a thread started ("clone3(...", perhaps "<unfinished ...>"),
    // and one more for a call that strace saw resumed.
    std::istringstream trace(read_file(dir / "threads"));
    unsigned started = 0;
    for (std::string line; std::getline(trace, line);) {
        started +=
            line.find("clone") != std::string::npos && line.find("resumed") == std::string::npos;
    }
    EXPECT_LE(started, MOST_THREADS) << read_file(dir / "threads");
    std::string expected;
    for (const auto& [user, password] : users) {
        expected += user + ":NEW\n";
    }
    EXPECT_EQ(with_new_entries(read_file(dir / "pw"), users), expected);
}

}  // namespace
}  // namespace quillet::testing
