#include "file/renamed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "base/io.hpp"
#include "base/page_buffer.hpp"
#include "file/directory_sync.hpp"
#include "file/file_flags.hpp"
#include "file/file_names.hpp"
#include "file/in_place.hpp"
#include "file/mounts.hpp"
#include "file/passwd_file.hpp"
#include "file/tempfile.hpp"

namespace quillet {
namespace {

constexpr const char* UNFINISHED = ".quillet-new";
constexpr std::size_t CHUNK = BULK_SIZE;

// The names of the extended attributes of `fd`; nullopt when they cannot be
// listed (none where the file system has none).
std::optional<std::vector<std::string>> attribute_names(int fd) {
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) {
                return std::vector<std::string>{};
            }
            return std::nullopt;
        }
        std::string list(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) {
            continue;  // it grew meanwhile
        }
        if (got < 0) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const char* from = list.data() + at;
            std::string name(from, ::strnlen(from, static_cast<std::size_t>(got) - at));
            at += name.size() + 1;
            names.push_back(std::move(name));
        }
        return names;
    }
}

// The value of attribute `name` of `fd`; nullopt when it cannot be read.
std::optional<std::string> attribute(int fd, const std::string& name) {
    for (;;) {
        ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Gives `made` exactly the extended attributes of `old`; false when it
// cannot.
bool same_attributes(int old, int made) {
    const auto wanted = attribute_names(old);
    const auto present = attribute_names(made);
    if (!wanted || !present) {
        return false;
    }
    for (const std::string& name : *present) {
        if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() &&
            ::fremovexattr(made, name.c_str()) != 0) {
            return false;
        }
    }
    for (const std::string& name : *wanted) {
        const auto value = attribute(old, name);
        if (!value) {
            return false;
        }
        if (attribute(made, name) != value &&
            ::fsetxattr(made, name.c_str(), value->data(), value->size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

// Gives `made` the owner, group, mode and attributes of the file of `st`,
// open on `old`; false when it cannot.
bool same_as(int old, const struct stat& st, int made) {
    struct stat now {};
    if (::fstat(made, &now) != 0) {
        return false;
    }
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
        ::fchown(made, st.st_uid, st.st_gid) != 0) {
        return false;
    }
    if (!same_attributes(old, made) || ::fchmod(made, st.st_mode & 07777) != 0 ||
        ::fstat(made, &now) != 0) {
        return false;
    }
    return now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
           (now.st_mode & 07777) == (st.st_mode & 07777);
}

// Writes all of `next` to `fd`.
void write_all(int fd, const Content& next, const char* file) {
    const PageBuffer chunk = page_buffer();
    const std::string what = passwd_file(file);
    for (off_t at = 0; at < next.size();) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, next.size() - at));
        next.read(chunk.get(), n, at);
        write_all_at(fd, {chunk.get(), n}, at, what);
        at += static_cast<off_t>(n);
    }
}

// The name the new file has just before its rename: ".<name>.quillet-new",
// or, for a name too long for that, ".quillet-new-<inode>" of the locked
// file (of status `st`), which the next run on it finds as well.
std::string unfinished_name(const std::string& name, const struct stat& st) {
    if (name.size() + 1 + std::strlen(UNFINISHED) > NAME_MAX) {
        return UNFINISHED + ("-" + std::to_string(static_cast<unsigned long long>(st.st_ino)));
    }
    return "." + name + UNFINISHED;
}

// Whether `name` in `dir`, not followed if it is a link, is the file of `st`.
bool still_there(int dir, const std::string& name, const struct stat& st) {
    struct stat now {};
    return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// A new file in the directory `dir`: without a name where the file system
// can make one, else exclusively as `unfinished`, armed in `named`. Invalid
// where this run may not make a file there; throws for other failures.
Fd make_new_file(int dir, const std::string& unfinished, const std::string& shown,
                 OwnedPath& named, const char* file) {
    Fd made(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (made.valid() || refused(errno)) {
        return made;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw cannot_write(file, errno);
    }
    // A file system (or kernel) that cannot make a file without a name.
    made.reset(::openat(dir, unfinished.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!made.valid()) {
        if (refused(errno)) {
            return made;
        }
        throw cannot_write(file, errno);
    }
    named.arm(dir, unfinished, shown, made.get());
    return made;
}

}  // namespace

bool replace_by_rename(OpenFile& pw, const char* file, const Content& next, const TempFile* tmp) {
    struct stat st {};
    if (::fstat(pw.get(), &st) != 0) {
        throw cannot_write(file, errno);
    }
    if (st.st_nlink > 1 || mounted(pw.get())) {
        return false;
    }
    if (!within_size_limit(next.size())) {
        throw cannot_write(file, EFBIG);
    }
    const int dir = pw.at.dir.get();
    const std::string unfinished = unfinished_name(pw.at.name, st);
    const std::string shown = directory_of(pw.at.shown) + "/" + unfinished;
    OwnedPath named;
    Fd made = make_new_file(dir, unfinished, shown, named, file);
    if (!made.valid()) {
        return false;
    }
    const bool unnamed = !named.armed();
    if (!same_flags(pw.get(), made.get())) {
        return false;
    }
    if (tmp == nullptr) {
        write_all(made.get(), next, file);
    } else {
        tmp->copy_to(made.get(), next.size(), passwd_file(file));
    }
    if (!same_as(pw.get(), st, made.get())) {
        return false;
    }
    if (::fsync(made.get()) != 0) {
        throw cannot_write(file, errno);
    }
    if (unnamed) {
        name_unnamed(made.get(), dir, unfinished, passwd_file(file), IfTaken::replace);
        named.arm(dir, unfinished, shown, made.get());
    }
    // The name must still be the file locked: a link or another file put
    // there since is not written through, nor replaced.
    if (!still_there(dir, pw.at.name, st)) {
        named.remove();
        return false;
    }
    if (::renameat(dir, unfinished.c_str(), dir, pw.at.name.c_str()) != 0) {
        const int err = errno;
        named.remove();
        if (err == EBUSY) {
            return false;
        }
        throw cannot_write(file, err);
    }
    named.keep();
    sync_directory(dir, made.get(), "write " + passwd_file(file));
    if (!pw.close()) {
        throw cannot_write(file, errno);
    }
    return true;
}

void remove_unfinished(const Located& at, const struct stat& st) {
    if (::unlinkat(at.dir.get(), unfinished_name(at.name, st).c_str(), 0) != 0) {
        // None was left, or this run may not remove it (nor could it have
        // made it).
    }
}

}  // namespace quillet
