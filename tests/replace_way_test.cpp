// Which way the new content replaces the old: in place (the inode kept) for a
// change that moves no byte that stays, and wherever a rename would lose
// something; by rename (a new inode with the old one's owner, group, mode,
// ACL and extended attributes) for any other change of a plain file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "base/fd.hpp"
#include "pty_run.hpp"

extern char** environ;

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string OLD = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\n";

bool is_root() {
    return ::geteuid() == 0;
}

// The value of the extended attribute `name` of `path`, if it has one.
std::optional<std::string> attribute(const std::string& path, const char* name) {
    std::string value(4096, '\0');
    ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(n));
    return value;
}

// A password file in a directory that another user can reach, and the
// program copied where that user may run it.
class Scene {
public:
    Scene() {
        ::chmod(base_.c_str(), 0755);
        fs::create_directory(dir_);
        ::chmod(dir_.c_str(), 0755);
        fs::create_directory(tmp_);
        ::chmod(tmp_.c_str(), 01777);
        // Each user's own place for shared journals.
        fs::create_directory(base_ + "/state");
        fs::create_directory(base_ + "/state-nobody");
        ::chown((base_ + "/state-nobody").c_str(), 65534, 65534);
        binary_ = base_ + "/quillet";
        fs::copy_file(program(), binary_);
        ::chmod(binary_.c_str(), 0755);
        write_file(pw_, OLD);
    }
    const std::string& base() const { return base_; }
    const std::string& dir() const { return dir_; }
    const std::string& pw() const { return pw_; }
    ino_t inode() const {
        struct stat st {};
        EXPECT_EQ(::stat(pw_.c_str(), &st), 0);
        return st.st_ino;
    }
    Options options(std::vector<std::string> prefix = {}, bool as_nobody = false) const {
        Options o = inside(tmp_);
        o.env.push_back("QUILLET_STATE_DIR=" + base_ + (as_nobody ? "/state-nobody" : "/state"));
        o.terminal = false;
        o.binary = binary_;
        o.prefix = std::move(prefix);
        if (as_nobody) {
            for (const char* word :
                 {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}) {
                o.prefix.emplace_back(word);
            }
        }
        return o;
    }

private:
    ScratchDir scratch_;
    std::string base_ = fs::canonical(scratch_.path()).string();
    std::string dir_ = base_ + "/etc";
    std::string tmp_ = base_ + "/tmp";
    std::string pw_ = dir_ + "/pw";
    std::string binary_;
};

struct WayCase {
    const char* name;
    std::vector<std::string> args;  // before the file; the user follows it
    const char* user;
    bool keeps_inode;
    bool root = false;    // the setup needs root
    bool nobody = false;  // the run is nobody's
    std::function<void(const Scene&)> setup = [](const Scene&) {};
    std::function<std::vector<std::string>(const Scene&)> prefix = [](const Scene&) {
        return std::vector<std::string>{};
    };
};

void PrintTo(const WayCase& c, std::ostream* os) {
    *os << c.name;
}

class Way : public ::testing::TestWithParam<WayCase> {};

TEST_P(Way, KeepsTheInodeOnlyWhereItMust) {
    const WayCase& c = GetParam();
    if (c.root && !is_root()) {
        GTEST_SKIP() << "needs root to set this case up";
    }
    if (c.nobody &&
        std::system("setpriv --reuid=nobody --regid=nogroup --clear-groups true >/dev/null 2>&1") !=
            0) {
        GTEST_SKIP() << "setpriv cannot run a command as nobody:nogroup here";
    }
    Scene s;
    c.setup(s);
    const ino_t before = s.inode();
    std::vector<std::string> args = c.args;
    args.push_back(s.pw());
    args.emplace_back(c.user);
    Outcome r = run_script(args, "secret\n", s.options(c.prefix(s), c.nobody));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string content = read_file(s.pw());
    if (c.args[0] == "--delete") {
        EXPECT_EQ(content.find(std::string("\n") + c.user + ":"), std::string::npos) << content;
    } else {
        EXPECT_TRUE(verifies(hash_of(content, c.user), "secret")) << content;
    }
    EXPECT_EQ(s.inode() == before, c.keeps_inode);
    EXPECT_EQ(names_in(s.dir()).front(), "pw");  // nothing left beside it
}

const std::vector<std::string> STDIN{"--stdin"};
const std::vector<std::string> LONGER{"--stdin", "--method=md5"};

INSTANTIATE_TEST_SUITE_P(
    Replace, Way,
    ::testing::Values(
        WayCase{"SameLength", STDIN, "alice", true}, WayCase{"Append", STDIN, "carol", true},
        WayCase{"CutAtTheEnd", {"--delete"}, "alice", true},
        WayCase{"DeleteMovesTheRest", {"--delete"}, "bob", false},
        WayCase{"LongerEntry", LONGER, "alice", false},
        WayCase{"LongerEntryWithInPlace", {"--stdin", "--method=md5", "--in-place"}, "alice", true},
        WayCase{"TwoHardLinks", LONGER, "alice", true, false, false,
                [](const Scene& s) { fs::create_hard_link(s.pw(), s.base() + "/pw2"); }},
        // The file may be written, but its owner (root) cannot be given to a
        // new file by nobody, who may write the directory.
        WayCase{"OwnerCannotBeGiven", LONGER, "alice", true, true, true,
                [](const Scene& s) {
                    ::chown(s.dir().c_str(), 65534, 65534);
                    ::chmod(s.pw().c_str(), 0666);
                }},
        // The run may not make a file in the directory (the journal goes in
        // TMPDIR).
        WayCase{"DirectoryNotWritable", LONGER, "alice", true, true, true,
                [](const Scene& s) { ::chown(s.pw().c_str(), 65534, 65534); }}),
    [](const auto& info) { return std::string(info.param.name); });

// In the namespace where it is mounted the file is a mount point, and the run
// there must write it in place: the content is then seen through both names.
// A batch of the same length in all: in place only where every line keeps
// its place; where one entry grows and another shrinks by as much, the lines
// between them move, and the change goes by rename.
TEST(Replace, ASameLengthBatchGoesInPlaceOnlyWhereNoLineMoves) {
    struct Row {
        const char* before;
        const char* list;
        const char* after;
        bool keeps_inode;
    };
    const Row rows[] = {
        {"bob:!abcdefghijklm\ncarol:x\nalice:nopqrstuvwxyz\n",
         "bob:ABCDEFGHIJKLM\nalice:!NOPQRSTUVWXYZ\n",
         "bob:ABCDEFGHIJKLM\ncarol:x\nalice:!NOPQRSTUVWXYZ\n", false},
        {"bob:abcdefghijklm\ncarol:x\nalice:nopqrstuvwxyz\n",
         "bob:ABCDEFGHIJKLM\nalice:NOPQRSTUVWXYZ\n",
         "bob:ABCDEFGHIJKLM\ncarol:x\nalice:NOPQRSTUVWXYZ\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        Scene s;
        write_file(s.pw(), row.before);
        const std::string list = s.base() + "/list";
        write_file(list, row.list);
        const ino_t before = s.inode();
        Outcome r = run_script({"--batch", "--hashed", s.pw(), list}, "", s.options());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(s.pw()), row.after);
        EXPECT_EQ(s.inode() == before, row.keeps_inode);
    }
}

TEST(Replace, ABindMountedFileIsWrittenInPlaceAndSeenThroughBoth) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to bind-mount a file in a private mount namespace";
    }
    if (std::string why = private_namespace_unusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Scene s;
    const std::string outside = s.base() + "/outside";
    write_file(outside, OLD);
    Options o = s.options({"unshare", "-m", "--propagation", "private", "sh", "-c",
                           "mount --bind " + outside + " " + s.pw() + " && exec \"$0\" \"$@\""});
    struct stat before {};
    ASSERT_EQ(::stat(outside.c_str(), &before), 0);
    Outcome r = run_script({"--stdin", "--method=md5", s.pw(), "alice"}, "secret\n", o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(verifies(hash_of(read_file(outside), "alice"), "secret"));
    struct stat after {};
    ASSERT_EQ(::stat(outside.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(s.pw()), OLD);  // the file under the mount is untouched
}

// A length-changing change of a plain file: a new inode with the old one's
// owner, group, mode, ACL and user attribute.
TEST(Replace, ByRenameKeepsOwnerGroupModeAclAndAttributes) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to give the file another owner";
    }
    Scene s;
    ASSERT_EQ(::chown(s.pw().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(s.pw().c_str(), 0640), 0);
    if (::setxattr(s.pw().c_str(), "user.origin", "test", 4, 0) != 0) {
        GTEST_SKIP() << "the scratch file system takes no user attributes";
    }
    const bool acl = std::system(("setfacl -m u:12345:r " + s.pw() + " 2>/dev/null").c_str()) == 0;
    struct stat before {};
    ASSERT_EQ(::stat(s.pw().c_str(), &before), 0);
    const auto acl_before = attribute(s.pw(), "system.posix_acl_access");

    Outcome r = run_script({"--delete", s.pw(), "bob"}, "", s.options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(s.pw()), "# staff\nalice:nopqrstuvwxyz\n");
    struct stat after {};
    ASSERT_EQ(::stat(s.pw().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 65534U);
    EXPECT_EQ(after.st_gid, 65534U);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(attribute(s.pw(), "user.origin"), std::optional<std::string>("test"));
    if (acl) {
        ASSERT_TRUE(acl_before.has_value());
        EXPECT_EQ(attribute(s.pw(), "system.posix_acl_access"), acl_before);
    } else {
        EXPECT_FALSE(checks_required()) << "setfacl (package acl) is missing";
        std::cerr << "setfacl (package acl) is missing: the ACL is not checked\n";
    }
    EXPECT_EQ(names_in(s.dir()), std::vector<std::string>{"pw"});
}

// The chattr flags that the file's owner may set are kept by a rename: the
// new file has them before its content is written (+S then makes every write
// of it synchronous, +A +d +s +u change nothing for a reader).
TEST(Replace, ByRenameKeepsTheChattrFlags) {
    Scene s;
    const int wanted = FS_NOATIME_FL | FS_NODUMP_FL | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL;
    {
        Fd fd(::open(s.pw().c_str(), O_RDONLY | O_CLOEXEC));
        int flags = 0;
        if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) {
            GTEST_SKIP() << "the scratch file system keeps no chattr flags";
        }
        flags |= wanted;
        if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0 ||
            ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0 || (flags & wanted) != wanted) {
            GTEST_SKIP() << "the scratch file system does not keep +A +d +S +s +u";
        }
    }
    const ino_t before = s.inode();
    Outcome r = run_script({"--delete", s.pw(), "bob"}, "", s.options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(s.pw()), "# staff\nalice:nopqrstuvwxyz\n");
    EXPECT_NE(s.inode(), before);
    Fd fd(::open(s.pw().c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    ASSERT_EQ(::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags), 0);
    EXPECT_EQ(flags & wanted, wanted);
}

// A name that leaves no room for ".NAME.quillet-new" (243 to 255 bytes): the
// new file is named ".quillet-new-INODE" for its rename; a killed run's
// leftover of that name goes with the next run.
TEST(Replace, ANameTooLongForTheUnfinishedNameGoesByRename) {
    for (const std::size_t length : {243, 255}) {
        SCOPED_TRACE(length);
        Scene s;
        const std::string pw = s.dir() + "/" + std::string(length, 'p');
        write_file(pw, OLD);
        struct stat st {};
        ASSERT_EQ(::stat(pw.c_str(), &st), 0);
        const std::string leftover = s.dir() + "/.quillet-new-" + std::to_string(st.st_ino);
        write_file(leftover, "left by a killed run\n");
        Outcome r = run_script({"--delete", pw, "bob"}, "", s.options());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(pw), "# staff\nalice:nopqrstuvwxyz\n");
        struct stat after {};
        ASSERT_EQ(::stat(pw.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, st.st_ino);
        EXPECT_EQ(names_in(s.dir()), (std::vector<std::string>{std::string(length, 'p'), "pw"}));
    }
}

// A symbolic link to the password file stays a link: the file it names is
// the one replaced.
TEST(Replace, ASymbolicLinkStaysALink) {
    Scene s;
    const std::string link = s.base() + "/link";
    fs::create_symlink("etc/pw", link);
    Outcome r = run_script({"--delete", link, "bob"}, "", s.options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(s.pw()), "# staff\nalice:nopqrstuvwxyz\n");
    EXPECT_EQ(names_in(s.dir()), std::vector<std::string>{"pw"});
}

// A process in another mount namespace (a container) that has the file
// bind-mounted: a rename here would leave it the old inode, so the run, as
// root, finds the mount and writes in place; the container sees the change.
TEST(Replace, AFileMountedInAnotherNamespaceIsWrittenInPlace) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to make a mount namespace and look into it";
    }
    if (std::string why = private_namespace_unusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Scene s;
    const std::string inside_view = s.base() + "/container-view";
    write_file(inside_view, "");
    const std::string script = "mount --bind " + s.pw() + " " + inside_view + " && echo ready >" +
                               s.base() + "/ready && exec sleep 60";
    const char* argv[] = {"unshare", "-m", "--propagation", "private",
                          "sh",      "-c", script.c_str(),  nullptr};
    pid_t pid = -1;
    ASSERT_EQ(
        ::posix_spawnp(&pid, "unshare", nullptr, nullptr, const_cast<char* const*>(argv), environ),
        0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    for (int i = 0; i < 500 && !exists(s.base() + "/ready"); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(exists(s.base() + "/ready")) << "the mount namespace was not made";
    const ino_t before = s.inode();

    Outcome r = run_script({"--delete", s.pw(), "bob"}, "", s.options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.inode(), before);
    EXPECT_EQ(read_file("/proc/" + std::to_string(pid) + "/root" + inside_view),
              "# staff\nalice:nopqrstuvwxyz\n");
}

// A change of the same length goes in place with its journal, and the file
// is read once: the journal's checksums of the bytes around the change are
// taken as the lines are read (a second pass over 2 MB would show here).
TEST(Replace, ASameLengthChangeInPlaceReadsTheFileOnce) {
    SKIP_WITHOUT_STRACE();
    Scene s;
    std::string big = "# staff\n";
    for (int i = 0; big.size() < 2000000; ++i) {
        big += "user" + std::to_string(i) + ":abcdefghijklm\n";
    }
    write_file(s.pw(), big);
    const std::string trace = s.base() + "/trace";
    Options o = s.options({"strace", "-f", "-qq", "-o", trace, "-e", "trace=read,pread64", "--"});
    o.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    const ino_t before = s.inode();
    Outcome r = run_script({"--stdin", s.pw(), "user40000"}, "secret\n", o);  // des for des
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(s.inode(), before);
    std::istringstream lines(read_file(trace));
    std::size_t read = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.rfind(" = ");
        if (eq != std::string::npos && line.find("read") != std::string::npos) {
            read += std::strtoul(line.c_str() + eq + 3, nullptr, 10);
        }
    }
    EXPECT_GT(read, big.size());
    EXPECT_LT(read, big.size() + 1000000) << "the file was read more than once";
}

// A rename that the new file's owner stops is found before a byte of the
// content is written into that file: the owner is given to the empty file.
TEST(Replace, ARenameRefusedForTheOwnerWritesNothingIntoTheNewFile) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to give the file an owner that nobody cannot give";
    }
    if (std::system("setpriv --reuid=nobody --regid=nogroup --clear-groups true >/dev/null 2>&1") !=
        0) {
        GTEST_SKIP() << "setpriv cannot run a command as nobody:nogroup here";
    }
    SKIP_WITHOUT_STRACE();
    Scene s;
    ASSERT_EQ(::chown(s.dir().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(s.pw().c_str(), 0666), 0);
    const std::string trace = s.base() + "/trace";
    Options o = s.options({"strace", "-f", "-qq", "-y", "-o", trace, "-e",
                           "trace=fchown,write,pwrite64,pwritev,copy_file_range,sendfile", "--"},
                          true);
    o.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    const ino_t before = s.inode();
    Outcome r = run_script({"--stdin", "--method=md5", s.pw(), "alice"}, "secret\n", o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.inode(), before);  // in place
    const std::string new_file = "<" + s.dir() + "/#";  // the unnamed file made there
    bool refused = false;
    std::istringstream lines(read_file(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(new_file) == std::string::npos) {
            continue;
        }
        if (line.find("fchown(") != std::string::npos) {
            refused = line.find("EPERM") != std::string::npos;
        } else {
            ADD_FAILURE() << "written into the new file: " << line;
        }
    }
    EXPECT_TRUE(refused) << read_file(trace);
}

// Runs at the same time, each replacing the file by rename: a run that waited
// for the lock finds the name leads to a new file and locks that one, so no
// change is lost and none is written into a file that has lost its name.
TEST(Replace, RunsThatWaitForTheLockAcrossRenamesLoseNoChange) {
    Scene s;
    std::string old = "# staff\n";
    for (int i = 0; i < 24; ++i) {
        old += "user" + std::to_string(i) + ":abcdefghijklm\n";
    }
    write_file(s.pw(), old);
    std::vector<std::unique_ptr<Session>> runs;
    for (int i = 0; i < 24; ++i) {
        Options o = s.options();
        o.input = "pw" + std::to_string(i) + "\n";
        runs.push_back(std::make_unique<Session>(
            std::vector<std::string>{"--stdin", "--method=md5", s.pw(), "user" + std::to_string(i)},
            o));
    }
    for (auto& r : runs) {
        EXPECT_EQ(r->finish(60s).status, 0);
    }
    const std::string content = read_file(s.pw());
    EXPECT_TRUE(content.starts_with("# staff\nuser0:$1$")) << content;
    for (int i = 0; i < 24; ++i) {
        EXPECT_TRUE(
            verifies(hash_of(content, "user" + std::to_string(i)), "pw" + std::to_string(i)))
            << "user" << i << " lost its change";
    }
    EXPECT_EQ(names_in(s.dir()), std::vector<std::string>{"pw"});
}

}  // namespace
}  // namespace quillet::testing
