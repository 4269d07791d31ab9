#include "file/mount_table.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace quillet {
namespace {

// A path field of mountinfo, its octal escapes ("\040") decoded.
std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// The next space-separated field of `line` from `at`, which it moves past it.
std::string_view field(std::string_view line, std::size_t& at) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    std::string_view f = line.substr(at, end - at);
    at = end + 1;
    return f;
}

bool whole_file(int fd, std::string& out) {
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

bool is_file(int root, const std::string& point, const struct stat& st) {
    struct stat seen {};
    const bool own = root == AT_FDCWD;
    const char* path = own ? point.c_str() : point.c_str() + 1;  // relative to `root`
    const int flags = AT_SYMLINK_NOFOLLOW | (*path == '\0' ? AT_EMPTY_PATH : 0);
    return ::fstatat(root, path, &seen, flags) == 0 && S_ISREG(seen.st_mode) &&
           seen.st_dev == st.st_dev && seen.st_ino == st.st_ino;
}

// The namespace file that the nsfs mount `name` ("mnt:[N]") has at `point`,
// open for setns; invalid when what the point leads to now is not that
// namespace. The tree under another process's root may have changed since
// its table was read (a directory on the way swapped for a link to a FIFO or
// a device): the point is opened with O_PATH, which opens nothing, and only
// the namespace itself (nsfs, inode N) is opened again for real.
Fd namespace_file(int root, const char* point, std::string_view name) {
    Fd path(::openat(root, point, O_PATH | O_CLOEXEC));
    struct stat st {};
    struct statfs fs {};
    const std::string number(name.substr(5, name.size() - 6));  // within "mnt:[" and "]"
    if (!path.valid() || ::fstat(path.get(), &st) != 0 || ::fstatfs(path.get(), &fs) != 0 ||
        fs.f_type != NSFS_MAGIC || std::to_string(st.st_ino) != number) {
        return {};
    }
    return Fd(::open(("/proc/self/fd/" + std::to_string(path.get())).c_str(),
                     O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

MountTable read_mount_table(int info, int root, const struct stat& st) {
    MountTable table;
    std::string text;
    if (!whole_file(info, text)) {
        return table;
    }
    table.readable = true;
    std::string_view rest(text);
    while (!rest.empty() && !table.mounted) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        std::size_t at = 0;
        field(line, at);  // mount id
        field(line, at);  // parent id
        field(line, at);  // major:minor
        const std::string_view mount_root = field(line, at);
        if (mount_root == "/" || at >= line.size()) {
            continue;
        }
        const std::string point = unescaped(field(line, at));
        if (mount_root.starts_with("mnt:[")) {
            if (line.find(" - nsfs ") != std::string_view::npos && point.starts_with('/')) {
                const char* path = root == AT_FDCWD ? point.c_str() : point.c_str() + 1;
                table.kept_namespaces.push_back(
                    {std::string(mount_root), namespace_file(root, path, mount_root)});
            }
            continue;
        }
        table.mounted = !point.starts_with('/') ? false : is_file(root, point, st);
    }
    return table;
}

MountTable read_namespace_table(int ns, const struct stat& st) {
    MountTable table;
    Fd procs(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int p[2];
    if (!procs.valid() || ::pipe2(p, O_CLOEXEC) != 0) {
        return table;
    }
    Fd from_child(p[0]);
    Fd to_parent(p[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        // Single-threaded here, as the parent is when it writes the file.
        char said = 'u';
        if (::setns(ns, CLONE_NEWNS) == 0) {
            Fd info(::openat(procs.get(), "self/mountinfo", O_RDONLY | O_CLOEXEC));
            const MountTable t = info.valid() ? read_mount_table(info.get(), AT_FDCWD, st)
                                              : MountTable{};
            said = !t.readable ? 'u' : t.mounted ? 'm' : 'n';
        }
        const ssize_t told = ::write(to_parent.get(), &said, 1);
        ::_exit(told == 1 ? 0 : 1);
    }
    to_parent.reset();
    char said = 'u';
    if (child > 0) {
        while (::read(from_child.get(), &said, 1) < 0 && errno == EINTR) {
        }
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    table.readable = said != 'u';
    table.mounted = said == 'm';
    return table;
}

}  // namespace quillet
