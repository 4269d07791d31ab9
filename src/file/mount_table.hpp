// One process's mount table (/proc/PID/mountinfo), looked through for a file
// mounted alone: a mount point whose file has a given device and inode.
//
// The kernel takes the table's mount namespace and root directory when the
// file is opened, so a table once open reads whole even if its process exits.
// It lists only what lies under that root: a chrooted process shows part of
// its namespace. A mount whose root (4th field) is "/" mounts a whole file
// system or directory, never a file alone, and is passed over without a
// system call: only single-file mounts (and nsfs, whose root is "mnt:[N]")
// cost a stat. A mount point is resolved from `root`, a descriptor of the
// directory the table's paths start from (AT_FDCWD for this process's own
// table), its last component not followed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fd.hpp"

namespace quillet {

// A mount namespace that a file of the table keeps alive: its name
// ("mnt:[N]", as the link /proc/PID/ns/mnt reads) and the file, open (or
// not, when it cannot be, or the mount point leads now to anything but that
// namespace: it is looked at with O_PATH first, and a FIFO or a device put
// on the way is never opened). One with no process is seen only so.
struct KeptNamespace {
    std::string name;
    Fd file;
};

struct MountTable {
    bool readable = false;  // the whole table was read
    bool mounted = false;   // a mount point in it is the file
    std::vector<KeptNamespace> kept_namespaces;
};

// Reads the table open on `info` (which it does not close) for a mount point
// that is the file of `st`, stopping at the first such one. Never throws
// for a fault of the table: an unreadable one comes back with readable false.
MountTable read_mount_table(int info, int root, const struct stat& st);

// The table of the mount namespace open on `ns` (a KeptNamespace's file), as
// its own processes see it from its root: read by a child process that
// enters the namespace (setns, which needs root) and tells the outcome. Only
// `readable` and `mounted` are told; an unreadable table is what a failure
// to make the child or enter the namespace gives.
MountTable read_namespace_table(int ns, const struct stat& st);

}  // namespace quillet
