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
#include <utility>
#include <vector>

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
        const bool unread_before = unread_.contains(v);
        unread_.insert(v);
        // A process that has ended by now is no longer one of its view: as
        // one that ended before the scan came to it.
        const auto ended = [&] {
            char target[1];
            if (::readlinkat(proc.get(), "ns/mnt", target, sizeof target) < 0 && !unread_before) {
                unread_.erase(v);
            }
            return false;
        };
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
            return ended();
        }
        proc.reset();  // the table and the root are held: one descriptor fewer
        MountTable table = read_mount_table(info.get(), root.get(), st_);
        if (!table.readable) {
            return false;
        }
        unread_.erase(v);
        read_.insert(v);
        namespaces_read_.insert(v.ns);
        keep(table);
        return table.mounted;
    }

    // Reads each namespace kept by a file that no process showed, through a
    // child in it: whether the file is mounted there, or it is not known.
    bool kept_mounted() {
        for (KeptNamespace& kept : kept_) {
            if (namespaces_read_.contains(kept.name)) {
                continue;
            }
            const MountTable t = kept.file.valid() ? read_namespace_table(kept.file.get(), st_)
                                                   : MountTable{};
            if (!t.readable || t.mounted) {
                return true;
            }
            namespaces_read_.insert(kept.name);
        }
        return false;
    }

    // Whether some view was seen but could not be read from any process of
    // it that is still there: what is mounted there is not known.
    bool unknown() const { return !unread_.empty(); }

    void own(const View& v, MountTable& table) {
        read_.insert(v);
        namespaces_read_.insert(v.ns);
        keep(table);
    }

private:
    void keep(MountTable& table) {
        for (KeptNamespace& kept : table.kept_namespaces) {
            kept_.push_back(std::move(kept));
        }
    }

    const struct stat& st_;
    int procs_;  // /proc
    std::set<View> read_, unread_;
    std::set<std::string> namespaces_read_;
    std::vector<KeptNamespace> kept_;
};

// For root: whether any other view has a mount point that is the file of
// `st`, or some view could not be read (taken as mounted: in place is safe).
bool mounted_in_other_views(const struct stat& st, MountTable& own_table) {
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
    return found || views.kept_mounted() || views.unknown();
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
