#include "base/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/failure.hpp"

namespace quillet {
namespace {

// Writes `bytes` at `at`, or at the descriptor's offset where `at` is
// negative; 0 when all of them went, else the error.
int put(int fd, std::string_view bytes, off_t at) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = at < 0 ? ::write(fd, bytes.data(), bytes.size())
                                 : ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at = at < 0 ? at : at + n;
    }
    return 0;
}

// could_not("write " + what, err), or an OutputClosed for EPIPE on standard
// output.
[[noreturn]] void write_failed(int fd, std::string_view what, int err) {
    const Failure failure = could_not("write " + std::string(what), err);
    if (fd == STDOUT_FILENO && err == EPIPE) {
        throw OutputClosed(failure.what(), err);
    }
    throw failure;
}

[[noreturn]] void read_failed(std::string_view what, int err) {
    throw could_not("read " + std::string(what), err);
}

bool link_unnamed(int fd, int dir, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
           (errno == ENOENT && ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0);
}

}  // namespace

void write_all(int fd, std::string_view bytes, std::string_view what) {
    if (const int err = put(fd, bytes, -1); err != 0) {
        write_failed(fd, what, err);
    }
}

void write_all_at(int fd, std::string_view bytes, off_t at, std::string_view what) {
    if (const int err = put(fd, bytes, at); err != 0) {
        write_failed(fd, what, err);
    }
}

void write_shown(int fd, std::string_view bytes) noexcept {
    (void)put(fd, bytes, -1);
}

void to_standard_output(std::string_view text) {
    write_all(STDOUT_FILENO, text, "to standard output");
}

void read_all_at(int fd, char* into, std::size_t n, off_t at, std::string_view what) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, into, n, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            read_failed(what, got < 0 ? errno : EIO);
        }
        into += got;
        n -= static_cast<std::size_t>(got);
        at += got;
    }
}

std::size_t read_some(int fd, char* into, std::size_t n, std::string_view what) {
    for (;;) {
        const ssize_t got = ::read(fd, into, n);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            read_failed(what, errno);
        }
    }
}

off_t size_of(int fd, std::string_view what) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        read_failed(what, errno);
    }
    return st.st_size;
}

bool name_unnamed(int fd, int dir, const std::string& name, std::string_view what,
                  IfTaken taken) {
    for (int tries = 0; tries < 2; ++tries) {
        if (link_unnamed(fd, dir, name)) {
            return true;
        }
        if (errno == EEXIST && taken == IfTaken::give_up) {
            return false;
        }
        if (errno != EEXIST || ::unlinkat(dir, name.c_str(), 0) != 0) {
            break;
        }
    }
    throw could_not("write " + std::string(what), errno);
}

std::string temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

bool refused(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

bool no_room(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

}  // namespace quillet
