// Whether the password file is mounted somewhere, so that renaming a new file
// over its name would not reach what is mounted: a single file bind-mounted
// onto it, as containers are given files, keeps the old inode at the mount.
//
// mounted(fd) looks in this process's mount namespace (statx's
// STATX_ATTR_MOUNT_ROOT, or /proc/self/mountinfo where the kernel does not
// tell that attribute) and, when the run is root, through the mount
// namespaces of every running process: a mount point whose file, seen
// through /proc/PID/root, has the file's device and inode. What cannot be
// looked at is taken as no mount; an unprivileged run cannot see into other
// users' namespaces (--in-place is for that).
#pragma once

namespace quillet {

// Whether the regular file open on `fd` is a mount point here or, for root,
// in another mount namespace. Never fails.
bool mounted(int fd);

}  // namespace quillet
