#include "file/directory_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"

namespace quillet {

namespace {

bool sync_through(Fd d, int fd) {
    if (d.valid() ? ::fsync(d.get()) == 0 : ::syncfs(fd) == 0) {
        return true;
    }
    const int err = errno;
    d.reset();
    errno = err;  // the close keeps the sync's error
    return false;
}

}  // namespace

bool sync_directory(int dir, int fd) {
    return sync_through(Fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), fd);
}

}  // namespace quillet
