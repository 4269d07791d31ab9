#include "file/file_flags.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace quillet {
namespace {

constexpr int KEPT = FS_NOATIME_FL | FS_NODUMP_FL | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL |
                     FS_COMPR_FL | FS_NOCOW_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOMP_FL;

// Errors that mean the file system keeps no flags.
bool no_flags(int err) {
    return err == ENOTTY || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS;
}

}  // namespace

bool same_flags(int old, int made) {
    int want = 0;
    if (::ioctl(old, FS_IOC_GETFLAGS, &want) != 0) {
        return no_flags(errno);  // none to keep (or they cannot be read: none known)
    }
    want &= KEPT;
    int have = 0;
    if (::ioctl(made, FS_IOC_GETFLAGS, &have) != 0) {
        return want == 0;
    }
    const int wanted = (have & ~KEPT) | want;
    if (wanted != have && ::ioctl(made, FS_IOC_SETFLAGS, &wanted) != 0) {
        return false;
    }
    return ::ioctl(made, FS_IOC_GETFLAGS, &have) == 0 && (have & KEPT) == want;
}

}  // namespace quillet
