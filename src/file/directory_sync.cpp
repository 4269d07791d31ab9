/*
 * Opens the directory afresh for fsync, since an O_PATH descriptor cannot itself be synced, and
 * turns to syncfs when that open fails.
 */
#include "file/directory_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.hpp"
#include "base/fd.hpp"

namespace quillet {

void sync_directory(int dir, int fd, std::string_view doing) {
    const Fd d(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.valid() ? ::fsync(d.get()) != 0 : ::syncfs(fd) != 0) {
        throw could_not(doing, errno);  // before the close can change errno
    }
}

}  // namespace quillet
