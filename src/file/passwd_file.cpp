#include "file/passwd_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/failure.hpp"
#include "base/interrupt.hpp"
#include "file/file_names.hpp"
#include "file/journal.hpp"
#include "file/renamed.hpp"
#include "file/tempfile.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

Failure cannot_open_to_write(const char* file, int err) {
    return Failure("Could not open passwd file "s + file +
                   " for writing.\nfopen: " + error_text(err));
}

// Only a file that is not there is for -c to make: any other cause (no
// permission, too many open files, an I/O error) is told as it is, since
// following the advice would empty a file that exists.
Failure cannot_open_to_read(const char* file, int err) {
    return Failure(
        "Could not open passwd file "s + file + " for reading.\n" +
        (err == ENOENT ? "Use -c option to create new one."s : "fopen: " + error_text(err)));
}

Failure not_regular(const char* file) {
    return Failure("Passwd file "s + file + " is not a regular file.");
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

Failure cannot_write(const char* file, int err) {
    return could_not("write " + passwd_file(file), err);
}

}  // namespace

std::string passwd_file(const char* file) {
    return "passwd file "s + file;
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

namespace {

// Takes the lock `how` (LOCK_EX or LOCK_SH) as lock() describes.
void take_lock(const Fd& fd, const char* file, bool& told, int how) {
    if (::flock(fd.get(), how | LOCK_NB) == 0) {
        return;
    }
    if (errno != EWOULDBLOCK) {
        throw could_not("lock " + passwd_file(file), errno);
    }
    if (!told) {
        std::fprintf(stderr, "Waiting for passwd file %s, which another run has locked.\n", file);
        told = true;
    }
    while (::flock(fd.get(), how) != 0) {
        if (errno != EINTR) {
            throw could_not("lock " + passwd_file(file), errno);
        }
    }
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

}  // namespace

void lock(const Fd& fd, const char* file, bool& told) {
    take_lock(fd, file, told, LOCK_EX);
}

// Whether `file` still names the file open on `fd` (a run that created it may
// have removed it while this one waited for the lock).
bool still_named(const Fd& fd, const char* file) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd.get(), &open_file) == 0 && ::stat(file, &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

namespace {

void recover_from(const Fd& fd, const char* file, const std::string& path, bool shared) {
    switch (journal::recover(fd.get(), passwd_file(file), path, shared)) {
        case journal::Recovery::applied:
            std::fprintf(stderr, "Recovered an interrupted update of passwd file %s.\n", file);
            break;
        case journal::Recovery::unfit:
            std::fprintf(stderr,
                         "Discarded the journal of an interrupted update of passwd file %s: "
                         "the file has changed since.\n",
                         file);
            break;
        default:
            break;
    }
}

// What a run that ended before the file was whole left is dealt with before
// anything reads the file: the new file of a rename not made, then a journal
// beside the file and one in the shared place.
void recover(const Fd& fd, const char* file) {
    remove_unfinished(file);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    recover_from(fd, file, journal::path_for(file), false);
    recover_from(fd, file, journal::shared_path_for(st), true);
}

}  // namespace

Fd open_locked(const char* file, const std::function<Fd(const char*)>& open) {
    bool told = false;
    for (;;) {
        Fd fd = open(file);
        lock(fd, file, told);
        if (still_named(fd, file)) {
            recover(fd, file);
            return fd;
        }
    }
}

namespace {

// A journal found under the shared lock was left by a run that ended while
// it changed the file (a run that writes one holds the exclusive lock until
// it is gone). It is recovered as an update would, under the exclusive lock,
// through a descriptor open for writing; the caller then starts again.
void recover_for_reading(const char* file, const std::string& path, bool& told) {
    refuse_special(file, file);
    Fd fd(::open(file, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        throw could_not("recover " + passwd_file(file) + " from journal " + path, errno);
    }
    fd = regular(std::move(fd), file);
    lock(fd, file, told);
    if (still_named(fd, file)) {
        recover(fd, file);
    }
}

}  // namespace

Fd lock_for_reading(const char* file) {
    bool told = false;
    bool recovered = false;
    for (;;) {
        Fd fd = open_for_reading(file);
        take_lock(fd, file, told, LOCK_SH);
        if (!still_named(fd, file)) {
            continue;
        }
        remove_unfinished(file);  // no run that writes holds the lock now
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            throw could_not("read " + passwd_file(file), errno);
        }
        const std::string path = journal::path_for(file);
        // Once recovered, a journal still in the shared place is one that
        // this run may not act on.
        if (recovered ||
            !(journal::pending(path) || journal::pending(journal::shared_path_for(st), &st))) {
            return fd;
        }
        fd.reset();
        recover_for_reading(file, path, told);
        recovered = true;
    }
}

Fd lock_for_update(const char* file) {
    return open_locked(file, open_for_update);
}

Fd lock_for_create(const char* file, OwnedPath& created) {
    Fd fd = open_locked(file, [&created](const char* f) { return open_for_create(f, created); });
    if (created.armed() && size_of(fd.get(), passwd_file(file)) != 0) {
        created.keep();  // another run has written it while this one waited
    }
    return fd;
}

off_t size_of(int fd, const std::string& what) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw could_not("read " + what, errno);
    }
    return st.st_size;
}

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
