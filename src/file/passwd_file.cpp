#include "file/passwd_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/failure.hpp"
#include "base/interrupt.hpp"
#include "base/printable.hpp"
#include "file/file_names.hpp"
#include "file/tempfile.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

Failure cannot_open_to_write(const char* file, int err) {
    return Failure("Could not open passwd file "s + printable(file) +
                   " for writing.\nfopen: " + error_text(err));
}

// Only a file that is not there is for -c to make: any other cause (no
// permission, too many open files, an I/O error) is told as it is, since
// following the advice would empty a file that exists.
Failure cannot_open_to_read(const char* file, int err) {
    return Failure(
        "Could not open passwd file "s + printable(file) + " for reading.\n" +
        (err == ENOENT ? "Use -c option to create new one."s : "fopen: " + error_text(err)));
}

Failure not_regular(const char* file) {
    return Failure("Passwd file "s + printable(file) + " is not a regular file.");
}

// A FIFO, a device or a socket in the password file's place is refused before
// it is opened: opening one can wait without end, or act on a device. A
// directory is left to the open, which refuses it. `path` may be a link.
void refuse_special(const std::string& path, const char* file) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        throw not_regular(file);
    }
}

// An existing password file is opened with O_NONBLOCK, so that a FIFO put in
// its place after refuse_special cannot make the open wait. What was opened
// must be a regular file; O_NONBLOCK is then taken off again.
Fd regular(Fd fd, const char* file) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw not_regular(file);
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    return fd;
}

}  // namespace

std::string passwd_file(const char* file) {
    return "passwd file "s + printable(file);
}

// Update mode reads the file and later writes it through the same descriptor.
Fd open_for_update(const char* file) {
    refuse_special(file, file);
    Fd fd(::open(file, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.valid()) {
        return regular(std::move(fd), file);
    }
    int err = errno;
    Fd probe(::open(file, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!probe.valid()) {
        throw cannot_open_to_read(file, errno);
    }
    throw cannot_open_to_write(file, err);
}

// Create mode opens without emptying: the old content goes only once the new
// entry is ready. A file that this run creates is removed if the run fails;
// through a symbolic link that points nowhere, that is the file the link
// names, which is made here itself (never through the link), so that the
// path to remove is the one made.
Fd open_for_create(const char* file, OwnedPath& created) {
    created.keep();
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    std::string path = file;
    for (int links = 0; links < 40; ++links) {
        int err = 0;
        {
            interrupt::Hold hold;
            Fd fd(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666));
            if (fd.valid()) {
                created.arm(path);
                return fd;
            }
            err = errno;
        }
        if (err != EEXIST) {
            throw cannot_open_to_write(file, err);
        }
        refuse_special(path, file);
        Fd fd(::open(path.c_str(), flags | O_NONBLOCK));
        if (fd.valid()) {
            return regular(std::move(fd), file);
        }
        if (errno != ENOENT) {
            err = errno;
            refuse_special(path, file);  // a FIFO put there since the check gives ENXIO
            throw cannot_open_to_write(file, err);
        }
        // A link that points nowhere, or a file removed since the first open.
        if (std::string target = link_target(path); !target.empty()) {
            path = std::move(target);
        }
    }
    throw cannot_open_to_write(file, ELOOP);
}

// Reading only: a FIFO, a device or a socket is refused as for an update.
Fd open_for_reading(const char* file) {
    refuse_special(file, file);
    Fd fd(::open(file, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        throw could_not("open " + passwd_file(file) + " for reading", errno);
    }
    return regular(std::move(fd), file);
}

// A journal found under the shared lock is recovered through a descriptor
// open for writing; a FIFO, a device or a socket is refused as for an update.
Fd open_for_recovery(const char* file, const std::string& journal) {
    refuse_special(file, file);
    Fd fd(::open(file, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        throw could_not("recover " + passwd_file(file) + " from journal " + printable(journal),
                        errno);
    }
    return regular(std::move(fd), file);
}

off_t size_of(int fd, const std::string& what) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw could_not("read " + what, errno);
    }
    return st.st_size;
}

}  // namespace quillet
