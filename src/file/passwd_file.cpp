#include "file/passwd_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "base/interrupt.hpp"
#include "base/printable.hpp"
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

// A file with a second hard link in a directory that someone other than its
// owner (or root) may write: whoever writes there may have linked it in. The
// directory's owner counts whatever its mode shows now: it may make the
// directory writable, link, and take the write bit off again.
void refuse_linked(const struct stat& st, int dir, const char* file) {
    if (st.st_nlink <= 1) {
        return;
    }
    struct stat d {};
    if (::fstat(dir, &d) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    const bool others = (d.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                        (d.st_uid != st.st_uid && d.st_uid != 0);
    if (others) {
        throw Failure("Refusing passwd file "s + printable(file) +
                      ": it has another hard link, and someone other than its owner may write "
                      "its directory.");
    }
}

// What was opened must be a regular file, told from its descriptor; O_NONBLOCK
// is then taken off again.
Fd regular(Fd fd, const Located& at, const char* file) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw not_regular(file);
    }
    refuse_linked(st, at.dir.get(), file);
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    return fd;
}

// Opens the located file with `flags` as the header tells, never opening what
// is not a regular file (a directory is left to the open, which refuses it
// for writing). An invalid Fd with errno set when it cannot; ELOOP when a
// link (or another file) has taken the name since it was found.
Fd open_located(const Located& at, int flags, const char* file) {
    Fd path(::openat(at.dir.get(), at.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!path.valid()) {
        return path;
    }
    struct stat st {};
    if (::fstat(path.get(), &st) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return {};
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        throw not_regular(file);
    }
    flags |= O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    Fd fd(::open(("/proc/self/fd/" + std::to_string(path.get())).c_str(), flags));
    if (fd.valid() || errno != ENOENT) {
        return fd;
    }
    // No /proc: by the name, and only when it is still the file looked at.
    fd.reset(::openat(at.dir.get(), at.name.c_str(), flags | O_NOFOLLOW));
    struct stat now {};
    if (fd.valid() && (::fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev ||
                       now.st_ino != st.st_ino)) {
        errno = ELOOP;
        return {};
    }
    return fd;
}

constexpr int TRIES = 40;

// Finds `file` and opens it with `flags`: true with `pw` set, or false with
// `err` set. A `probe` only tells whether it opens: what it opened is not
// checked.
bool try_open(const char* file, int flags, OpenFile& pw, int& err, bool probe = false) {
    for (int tries = 0; tries < TRIES; ++tries) {
        Located at;
        if (!locate(file, at)) {
            err = errno;
            return false;
        }
        Fd fd = open_located(at, flags, file);
        if (fd.valid()) {
            Fd checked = probe ? std::move(fd) : regular(std::move(fd), at, file);
            pw = OpenFile(std::move(checked), std::move(at));
            return true;
        }
        if (errno != ELOOP) {
            err = errno;
            return false;
        }
    }
    err = ELOOP;
    return false;
}

}  // namespace

std::string passwd_file(const char* file) {
    return "passwd file "s + printable(file);
}

Failure cannot_write(const char* file, int err) {
    return could_not("write " + passwd_file(file), err);
}

OpenFile open_for_update(const char* file) {
    OpenFile pw;
    int err = 0;
    if (try_open(file, O_RDWR, pw, err)) {
        return pw;
    }
    int probe = 0;
    if (!try_open(file, O_RDONLY, pw, probe, true)) {
        throw cannot_open_to_read(file, probe);
    }
    throw cannot_open_to_write(file, err);
}

OpenFile open_for_create(const char* file, OwnedPath& created) {
    created.keep();
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    for (int tries = 0; tries < TRIES; ++tries) {
        Located at;
        if (!locate(file, at)) {
            throw cannot_open_to_write(file, errno);
        }
        int err = 0;
        {
            interrupt::Hold hold;
            Fd fd(::openat(at.dir.get(), at.name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW,
                           0666));
            if (fd.valid()) {
                try {
                    created.arm(at.dir.get(), at.name, at.shown, fd.get());
                } catch (const Failure&) {
                    ::unlinkat(at.dir.get(), at.name.c_str(), 0);
                    throw;
                }
                return OpenFile(std::move(fd), std::move(at));
            }
            err = errno;
        }
        if (err != EEXIST) {
            throw cannot_open_to_write(file, err);
        }
        Fd fd = open_located(at, O_WRONLY, file);
        if (fd.valid()) {
            Fd checked = regular(std::move(fd), at, file);
            return OpenFile(std::move(checked), std::move(at));
        }
        if (errno != ENOENT && errno != ELOOP) {
            throw cannot_open_to_write(file, errno);
        }
        // Removed since the first open, or a link put there: found again.
    }
    throw cannot_open_to_write(file, ELOOP);
}

OpenFile open_for_reading(const char* file) {
    OpenFile pw;
    int err = 0;
    if (!try_open(file, O_RDONLY, pw, err)) {
        throw could_not("open " + passwd_file(file) + " for reading", err);
    }
    return pw;
}

OpenFile open_for_recovery(const char* file, const std::string& journal) {
    OpenFile pw;
    int err = 0;
    if (!try_open(file, O_RDWR, pw, err)) {
        throw could_not("recover " + passwd_file(file) + " from journal " + printable(journal),
                        err);
    }
    return pw;
}

}  // namespace quillet
