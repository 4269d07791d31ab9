// Whether the password file is mounted somewhere, so that renaming a new file
// over its name would not reach what is mounted: a single file bind-mounted
// onto it, as containers are given files, keeps the old inode at the mount.
//
// mounted(fd) looks first in this process's own mount table: statx's
// STATX_ATTR_MOUNT_ROOT says at once that the name given is a mount point;
// else /proc/self/mountinfo is read for a mount point elsewhere that is the
// file (the name given is then a bind mount's source). Only single-file
// mounts cost a stat (mount_table.hpp), so this is a read of one small file.
//
// When the run is root it then looks through every view another process
// has: a view is a mount namespace and a root directory, since a chrooted
// process's table shows only what lies under its root. Each view is read
// from one live process of it, its table and root taken together; a process
// that exits first is passed over (as one that exited before the scan came
// to it) and the view read from the next process of it. A namespace that a
// file keeps alive (`unshare --mount=FILE`) and that no process showed is read
// by a child that enters it (mount_table.hpp). A view whose processes are
// there but could not be read, or a kept namespace that could not be entered,
// is not known: mounted() then answers true (in place is safe), as it does
// when this process's own table cannot be read. An unprivileged run cannot look into
// other users' namespaces (--in-place is for that).
#pragma once

namespace quillet {

// Whether the regular file open on `fd` is, or may be, a mount point here or,
// for root, in another view. Fails only where a step of the scan gets no
// descriptor (EMFILE, ENFILE: a rename would need them too), with "Could not
// read /proc/...: <error>"; nothing is changed then.
bool mounted(int fd);

}  // namespace quillet
