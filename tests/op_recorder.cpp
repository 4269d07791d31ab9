// An interposed library that records what a run does to the files of one
// directory, for the crash-state test: loaded with LD_PRELOAD, it logs every
// successful create, write, truncate, sync, rename and unlink of a file in
// $QUILLET_OPLOG_DIR (and every sync of that directory) to $QUILLET_OPLOG.
//
// Each record is one line "OP<TAB>PATH<TAB>NUMBER<TAB>NUMBER\n", followed for
// a write by the bytes written:
//     C path 0 0          the file was made (empty); made without a name
//                         (O_TMPFILE), its path is "DIR/#INODE (deleted)"
//     W path offset n     n bytes written at offset (the n bytes follow)
//     T path size 0       the file cut or extended to size
//     S path 0 0          the file synced (fsync or fdatasync)
//     D path 0 0          the directory synced
//     U path 0 0          the name removed
//     R from 0 0 / to     renamed (the new path on the next line)
//     L from 0 0 / to     linked: the file at `from` (a file without a name,
//                         through /proc/self/fd or AT_EMPTY_PATH) got the name `to`
// Paths are absolute, with symbolic links resolved.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace {

// Finds the next definition of the function after this library in the search order, so a wrapper
// reaches the C library's function instead of calling itself. Callers keep the result in a static,
// so each lookup is made once.
template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using write_fn = ssize_t (*)(int, const void*, size_t);
using pwrite_fn = ssize_t (*)(int, const void*, size_t, off_t);

// Shared by the log writer and the write wrapper. If the log were written through the wrapper, a
// log kept in the recorded directory would record its own records without end.
write_fn real_write() {
    static write_fn f = real<write_fn>("write");
    return f;
}

// The log, opened on first use.
int log_fd() {
    static int fd = -1;
    if (fd < 0) {
        const char* path = ::getenv("QUILLET_OPLOG");
        using open_fn = int (*)(const char*, int, ...);
        // The real open keeps the log's own creation out of the records.
        static open_fn o = real<open_fn>("open");
        if (path != nullptr) {
            // O_APPEND puts the records of several processes one after another at the end, and
            // O_CLOEXEC keeps the descriptor from a program started by exec, which opens the log
            // again for itself.
            fd = o(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
    }
    return fd;
}

// A short write is continued from where it stopped; an error gives up on the rest. Without a log
// (fd -1) the loop never starts, and the run goes on unrecorded.
void put(const std::string& s) {
    int fd = log_fd();
    size_t done = 0;
    while (fd >= 0 && done < s.size()) {
        ssize_t n = real_write()(fd, s.data() + done, s.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Whether `path` is in the recorded directory (or is it).
bool watched(const std::string& path, bool dir_itself = false) {
    const char* dir = ::getenv("QUILLET_OPLOG_DIR");
    if (dir == nullptr || path.empty()) {
        return false;
    }
    std::string d(dir);
    if (dir_itself) {
        return path == d;
    }
    // The comparison is textual, so the variable must hold a resolved path with no slash at its
    // end. With "/tmp/d", the path "/tmp/d/pw" passes, "/tmp/dx/pw" fails at the slash test, and
    // "/tmp/d/a/b" fails because a second slash follows.
    return path.size() > d.size() + 1 && path.compare(0, d.size(), d) == 0 &&
           path[d.size()] == '/' && path.find('/', d.size() + 1) == std::string::npos;
}

std::string fd_path(int fd) {
    char link[64];
    char target[PATH_MAX];
    ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // The kernel's link gives the path whatever name the file was opened by. readlink adds no
    // terminating zero, so the string is built from the length. The empty string returned on
    // failure is one that watched() refuses.
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) {
        return "";
    }
    return std::string(target, static_cast<size_t>(n));
}

// The absolute path of a name: its directory resolved, the last part kept.
std::string name_path(int dirfd, const char* name) {
    std::string s(name);
    std::string dir;
    std::string base;
    size_t slash = s.rfind('/');
    if (slash == std::string::npos) {
        dir = dirfd == AT_FDCWD ? "." : fd_path(dirfd);
        base = s;
    } else {
        dir = slash == 0 ? "/" : s.substr(0, slash);
        if (s[0] != '/' && dirfd != AT_FDCWD) {
            // A relative name with a directory part starts at dirfd: "sub/pw" with dirfd on
            // "/tmp/d" gives the directory "/tmp/d/sub" and the base "pw".
            dir = fd_path(dirfd) + "/" + dir;
        }
        base = s.substr(slash + 1);
    }
    char resolved[PATH_MAX];
    // Only the directory is resolved, because unlink and rename act on a symbolic link itself and
    // not on its target. If it can't be resolved, the empty result means no record.
    if (::realpath(dir.c_str(), resolved) == nullptr) {
        return "";
    }
    std::string r(resolved);
    return r == "/" ? "/" + base : r + "/" + base;
}

// The whole record is built first so that put() can hand it over in one write, which keeps the
// header and its data together. No newline follows the data; a reader must count n bytes to find
// the next record.
void record(char op, const std::string& path, long long a = 0, long long b = 0,
            const void* data = nullptr, size_t n = 0) {
    std::string line(1, op);
    line += "\t" + path + "\t" + std::to_string(a) + "\t" + std::to_string(b) + "\n";
    if (data != nullptr) {
        line.append(static_cast<const char*>(data), n);
    }
    put(line);
}

bool exists_at(int dirfd, const char* name) {
    struct stat st {};
    return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int after_open(int fd, int dirfd, const char* name, int flags, bool existed) {
    // Returning at once leaves errno as the failed open set it.
    if (fd < 0) {
        return fd;
    }
    // Taken from the descriptor, not the name: symbolic links are then resolved, and a file made
    // with O_TMPFILE has no name, only the directory it was asked for in.
    std::string path = fd_path(fd);
    if (!watched(path)) {
        return fd;
    }
    // O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared; a test for any bit
    // would take the plain opening of a directory for a new file. A new file gets no T record,
    // since C already means empty.
    if ((flags & O_TMPFILE) == O_TMPFILE || ((flags & O_CREAT) != 0 && !existed)) {
        record('C', path);
    } else if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY) {
        record('T', path, 0);
    }
    (void)dirfd;
    (void)name;
    return fd;
}

// Here n is the call's result, not the size asked for: a write of 100 bytes that returns 40 is
// logged as 40 bytes, and 0 or -1 logs nothing.
void after_write(int fd, off_t at, const void* data, ssize_t n) {
    if (n > 0) {
        std::string path = fd_path(fd);
        if (watched(path)) {
            record('W', path, at, n, data, static_cast<size_t>(n));
        }
    }
}

void after_sync(int fd, int result) {
    if (result != 0) {
        return;
    }
    std::string path = fd_path(fd);
    struct stat st {};
    // The descriptor's type picks the record: a directory counts only if it is the recorded one
    // itself, a file only if it lies directly in it.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (watched(path, true)) {
            record('D', path);
        }
    } else if (watched(path)) {
        record('S', path);
    }
}

}  // namespace

extern "C" {

int open(const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    static auto f = real<int (*)(const char*, int, ...)>("open");
    // Must be asked before the open, after which a file just made looks like one that was there.
    bool existed = exists_at(AT_FDCWD, name);
    return after_open(f(name, flags, mode), AT_FDCWD, name, flags, existed);
}

int open64(const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    static auto f = real<int (*)(const char*, int, ...)>("open64");
    bool existed = exists_at(AT_FDCWD, name);
    return after_open(f(name, flags, mode), AT_FDCWD, name, flags, existed);
}

int openat(int dirfd, const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    static auto f = real<int (*)(int, const char*, int, ...)>("openat");
    bool existed = exists_at(dirfd, name);
    return after_open(f(dirfd, name, flags, mode), dirfd, name, flags, existed);
}

ssize_t write(int fd, const void* data, size_t n) {
    // Read before the write, which moves the offset.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0 && (fl & O_APPEND) != 0) {
        struct stat st {};
        // In append mode the kernel writes at the end whatever the offset: 5 bytes added to a
        // 10-byte file at offset 0 are logged at 10.
        at = ::fstat(fd, &st) == 0 ? st.st_size : at;
    }
    ssize_t r = real_write()(fd, data, n);
    after_write(fd, at, data, r);
    return r;
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t at) {
    static auto f = real<pwrite_fn>("pwrite");
    ssize_t r = f(fd, data, n, at);
    after_write(fd, at, data, r);
    return r;
}

ssize_t pwrite64(int fd, const void* data, size_t n, off_t at) {
    static auto f = real<pwrite_fn>("pwrite64");
    ssize_t r = f(fd, data, n, at);
    after_write(fd, at, data, r);
    return r;
}

ssize_t copy_file_range(int in, loff_t* in_at, int out, loff_t* out_at, size_t n, unsigned flags) {
    static auto f =
        real<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned)>("copy_file_range");
    // Both positions are saved first, since the call advances them.
    off_t from = in_at != nullptr ? *in_at : ::lseek(in, 0, SEEK_CUR);
    off_t to = out_at != nullptr ? *out_at : ::lseek(out, 0, SEEK_CUR);
    ssize_t r = f(in, in_at, out, out_at, n, flags);
    if (r > 0 && watched(fd_path(out))) {
        std::string bytes(static_cast<size_t>(r), '\0');
        // The copy happens in the kernel, so the bytes are read back from the source for the W
        // record; pread leaves the source's offset alone.
        static auto pread_real = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
        if (pread_real(in, bytes.data(), bytes.size(), from) == r) {
            after_write(out, to, bytes.data(), r);
        }
    }
    return r;
}

int ftruncate(int fd, off_t size) {
    static auto f = real<int (*)(int, off_t)>("ftruncate");
    int r = f(fd, size);
    if (r == 0) {
        std::string path = fd_path(fd);
        if (watched(path)) {
            record('T', path, size);
        }
    }
    return r;
}

int ftruncate64(int fd, off_t size) {
    // The wrapper above does the recording; another record here would log the cut twice.
    return ftruncate(fd, size);
}

int fsync(int fd) {
    static auto f = real<int (*)(int)>("fsync");
    int r = f(fd);
    after_sync(fd, r);
    return r;
}

int fdatasync(int fd) {
    static auto f = real<int (*)(int)>("fdatasync");
    int r = f(fd);
    after_sync(fd, r);
    return r;
}

int unlink(const char* name) {
    static auto f = real<int (*)(const char*)>("unlink");
    // Resolved before the call, so that realpath can't overwrite the errno of a failed unlink.
    std::string path = name_path(AT_FDCWD, name);
    int r = f(name);
    if (r == 0 && watched(path)) {
        record('U', path);
    }
    return r;
}

int unlinkat(int dirfd, const char* name, int flags) {
    static auto f = real<int (*)(int, const char*, int)>("unlinkat");
    std::string path = name_path(dirfd, name);
    int r = f(dirfd, name, flags);
    if (r == 0 && watched(path)) {
        record('U', path);
    }
    return r;
}

int rename(const char* from, const char* to) {
    static auto f = real<int (*)(const char*, const char*)>("rename");
    std::string a = name_path(AT_FDCWD, from);
    std::string b = name_path(AT_FDCWD, to);
    int r = f(from, to);
    // One end in the directory is enough, as a move in or out changes it too.
    if (r == 0 && (watched(a) || watched(b))) {
        put("R\t" + a + "\t0\t0\n" + b + "\n");
    }
    return r;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static auto f = real<int (*)(int, const char*, int, const char*)>("renameat");
    std::string a = name_path(from_dir, from);
    std::string b = name_path(to_dir, to);
    int r = f(from_dir, from, to_dir, to);
    if (r == 0 && (watched(a) || watched(b))) {
        put("R\t" + a + "\t0\t0\n" + b + "\n");
    }
    return r;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static auto f = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    std::string a;
    if ((flags & AT_EMPTY_PATH) != 0 && *from == '\0') {
        // With an empty name, from_dir is the file itself; its descriptor path matches the one in
        // its C and W records.
        a = fd_path(from_dir);
    } else if ((flags & AT_SYMLINK_FOLLOW) != 0) {
        char target[PATH_MAX];
        // For "/proc/self/fd/7" the link's target is the file's path as logged earlier, while
        // name_path would keep the "7". A name that is no symbolic link falls back to name_path.
        ssize_t n = ::readlink(from, target, sizeof target - 1);
        a = n > 0 ? std::string(target, static_cast<size_t>(n)) : name_path(from_dir, from);
    } else {
        a = name_path(from_dir, from);
    }
    std::string b = name_path(to_dir, to);
    int r = f(from_dir, from, to_dir, to, flags);
    if (r == 0 && (watched(a) || watched(b))) {
        put("L\t" + a + "\t0\t0\n" + b + "\n");
    }
    return r;
}

}  // extern "C"
