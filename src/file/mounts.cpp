#include "file/mounts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "file/mount_table.hpp"

namespace quillet {
namespace {

// A step of the scan that got no descriptor: the run has none left for a
// rename either, and says so (else the scan would take it as not known).
void check_descriptors(const std::string& what) {
    if (errno == EMFILE || errno == ENFILE) {
        throw could_not("read " + what, errno);
    }
}

// Where a process's mount table starts: its mount namespace and the mount,
// device and inode of its root directory. Processes of one view see the
// same mount points under the same names.
struct View {
    std::string ns;
    unsigned long long mount = 0, dev = 0, ino = 0;
    auto operator<=>(const View&) const = default;
};

std::string namespace_of(int proc, const std::string& at = "") {
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(proc, (at + "ns/mnt").c_str(), target, sizeof target);
    return n <= 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// The directory `path` names from `dir` (the directory itself for ""), as
// a view's root: only ns left empty, or nothing when it cannot be reached.
View directory(int dir, const char* path) {
    View v;
    struct statx sx {};
    if (::statx(dir, path, AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) != 0) {
        v.ino = 0;
        v.dev = ~0ULL;
        return v;
    }
    v.mount = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
    v.dev = (static_cast<unsigned long long>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    v.ino = sx.stx_ino;
    return v;
}

// The view of the process whose /proc directory is `proc`, or `at` ("PID/")
// within it; ns empty when the process is gone or hidden.
View view_of(int proc, const std::string& at = "") {
    View v = directory(proc, (at + "root").c_str());
    v.ns = v.dev == ~0ULL ? std::string() : namespace_of(proc, at);
    return v;
}

// The views of every process, each read from one live process of it.
class Views {
public:
    Views(const struct stat& st, int procs) : st_(st), procs_(procs) {}

    // Reads the view of the process `pid` unless one of its view was read.
    // Whether the file is mounted there.
    bool look(const char* pid) {
        // Most processes share a view already read: told by two calls.
        if (const View seen = view_of(procs_, std::string(pid) + "/");
            seen.ns.empty() || read_.contains(seen)) {
            return false;
        }
        // From here on through the process's own directory, which a process
        // that takes its number later cannot stand for.
        Fd proc(::openat(procs_, pid, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!proc.valid()) {
            check_descriptors(std::string("/proc/") + pid);
            return false;
        }
        const View v = view_of(proc.get());
        if (v.ns.empty() || read_.contains(v)) {
            return false;
        }
        unread_.insert(v);
        Fd root(::openat(proc.get(), "root", O_PATH | O_DIRECTORY | O_CLOEXEC));
        Fd info(::openat(proc.get(), "mountinfo", O_RDONLY | O_CLOEXEC));
        if (!root.valid() || !info.valid()) {
            check_descriptors(std::string("/proc/") + pid + "/mountinfo");
        }
        // Both taken from the process as it was: the table is kept from here
        // on even if the process exits.
        View opened = directory(root.get(), "");
        opened.ns = v.ns;
        if (!root.valid() || !info.valid() || opened != v || view_of(proc.get()) != v) {
            return false;
        }
        proc.reset();  // the table and the root are held: one descriptor fewer
        MountTable table = read_mount_table(info.get(), root.get(), st_);
        if (!table.readable) {
            return false;
        }
        unread_.erase(v);
        read_.insert(v);
        namespaces_read_.insert(v.ns);
        kept_.insert(table.kept_namespaces.begin(), table.kept_namespaces.end());
        return table.mounted;
    }

    // Whether some view was seen but could not be read from any process of
    // it, or a namespace kept by a file was read from none: what is mounted
    // there is not known.
    bool unknown() const {
        for (const std::string& ns : kept_) {
            if (!namespaces_read_.contains(ns)) {
                return true;
            }
        }
        return !unread_.empty();
    }

    void own(const View& v, const MountTable& table) {
        read_.insert(v);
        namespaces_read_.insert(v.ns);
        kept_.insert(table.kept_namespaces.begin(), table.kept_namespaces.end());
    }

private:
    const struct stat& st_;
    int procs_;  // /proc
    std::set<View> read_, unread_;
    std::set<std::string> namespaces_read_, kept_;
};

// For root: whether any other view has a mount point that is the file of
// `st`, or some view could not be read (taken as mounted: in place is safe).
bool mounted_in_other_views(const struct stat& st, const MountTable& own_table) {
    DIR* procs = ::opendir("/proc");
    if (procs == nullptr) {
        check_descriptors("/proc");
        return true;  // the other views are not known
    }
    Views views(st, ::dirfd(procs));
    {
        Fd self(::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC));
        views.own(view_of(self.get()), own_table);
    }
    bool found = false;
    for (const dirent* e = ::readdir(procs); e != nullptr && !found; e = ::readdir(procs)) {
        if (e->d_name[0] >= '1' && e->d_name[0] <= '9') {
            found = views.look(e->d_name);
        }
    }
    ::closedir(procs);
    return found || views.unknown();
}

}  // namespace

bool mounted(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return true;
    }
    // The file may be mounted elsewhere too: the name given is then the
    // source of a bind mount, which has no mount-root flag.
    MountTable own;
    {
        Fd info(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (!info.valid()) {
            check_descriptors("/proc/self/mountinfo");
        } else {
            own = read_mount_table(info.get(), AT_FDCWD, st);
        }
    }
    if (own.mounted || !own.readable) {
        return true;  // mounted, or not known: in place is safe either way
    }
    return ::geteuid() == 0 && mounted_in_other_views(st, own);
}

}  // namespace quillet
