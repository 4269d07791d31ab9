#include "file/directory_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.hpp"
#include "file/passwd_file.hpp"

namespace quillet {
namespace {

Failure cannot_write(const char* file, int err) {
    return could_not("write " + passwd_file(file), err);
}

}  // namespace

// A new file is on disk only once its directory entry is. `made` is the
// path of the file made, which differs from `file` through a link; `fd` is
// open on it. A directory that may be written but not read (a drop box)
// cannot be opened to be synced: the whole file system that holds the file is
// synced then, which puts the entry on disk as well.
void sync_directory_of(const std::string& made, const Fd& fd, const char* file) {
    std::string::size_type slash = made.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : made.substr(0, slash);
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.valid() ? ::fsync(d.get()) != 0 : ::syncfs(fd.get()) != 0) {
        throw cannot_write(file, errno);
    }
}

}  // namespace quillet
