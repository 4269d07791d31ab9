#include "file/renamed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/failure.hpp"
#include "base/io.hpp"
#include "base/page_buffer.hpp"
#include "file/directory_sync.hpp"
#include "file/file_flags.hpp"
#include "file/file_metadata.hpp"
#include "file/file_names.hpp"
#include "file/in_place.hpp"
#include "file/passwd_file.hpp"
#include "file/tempfile.hpp"

namespace quillet {
namespace {

constexpr const char* UNFINISHED = ".quillet-new";
constexpr std::size_t CHUNK = BULK_SIZE;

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

// The new file while it is made: its descriptor, the name it gets just
// before the rename (armed in `named` once it has it) and how messages show
// that name.
struct NewFile {
    Fd fd;
    OwnedPath named;
    std::string unfinished;
    std::string shown;
};

// Step 1: the new file in the locked file's directory, with the old one's
// chattr flags, owner and group, still empty. False where the run may not make
// a file there or cannot give it those (what was made goes with `made`).
bool make(const OpenFile& pw, const struct stat& st, NewFile& made, const char* file) {
    made.unfinished = unfinished_name(pw.at.name, st);
    made.shown = directory_of(pw.at.shown) + "/" + made.unfinished;
    made.fd = make_new_file(pw.at.dir.get(), made.unfinished, made.shown, made.named, file);
    return made.fd.valid() && same_flags(pw.get(), made.fd.get()) &&
           give_owner(made.fd.get(), st);
}

// Step 3: the new file synced, named, checked to be renamed over the locked
// file still, renamed, and the directory synced; the lock let go. False, with
// nothing renamed and the new file gone, where the name is no longer the
// locked file or the rename is refused with EBUSY.
bool commit(OpenFile& pw, const struct stat& st, NewFile& made, const char* file) {
    const int dir = pw.at.dir.get();
    if (::fsync(made.fd.get()) != 0) {
        throw cannot_write(file, errno);
    }
    if (!made.named.armed()) {
        name_unnamed(made.fd.get(), dir, made.unfinished, passwd_file(file), IfTaken::replace);
        made.named.arm(dir, made.unfinished, made.shown, made.fd.get());
    }
    // The name must still be the file locked: a link or another file put
    // there since is not written through, nor replaced.
    if (!still_there(dir, pw.at.name, st)) {
        made.named.remove();
        return false;
    }
    if (::renameat(dir, made.unfinished.c_str(), dir, pw.at.name.c_str()) != 0) {
        const int err = errno;
        made.named.remove();
        if (err == EBUSY) {
            return false;
        }
        throw cannot_write(file, err);
    }
    made.named.keep();
    sync_directory(dir, made.fd.get(), "write " + passwd_file(file));
    if (!pw.close()) {
        throw cannot_write(file, errno);
    }
    return true;
}

// The three steps, `fill` writing the `size` bytes of the new content into
// the file it is given between the first and the second: the metadata that a
// write would undo (file_metadata.hpp) comes after it.
template <class Fill>
bool by_rename(OpenFile& pw, const char* file, off_t size, const Fill& fill) {
    struct stat st {};
    if (::fstat(pw.get(), &st) != 0) {
        throw cannot_write(file, errno);
    }
    if (!within_size_limit(size)) {
        throw cannot_write(file, EFBIG);
    }
    NewFile made;
    if (!make(pw, st, made, file)) {
        return false;
    }
    fill(made.fd.get());
    // Step 2: the rest of the old file's metadata.
    if (!give_attributes_and_mode(pw.get(), st, made.fd.get())) {
        return false;
    }
    return commit(pw, st, made, file);
}

}  // namespace

bool replace_by_rename(OpenFile& pw, const char* file, const Content& next) {
    return by_rename(pw, file, next.size(), [&](int made) { write_all(made, next, file); });
}

bool replace_by_rename(OpenFile& pw, const char* file, const TempFile& tmp, off_t size) {
    return by_rename(pw, file, size, [&](int made) {
        tmp.copy_to(made, size, passwd_file(file));
    });
}

void remove_unfinished(const Located& at, const struct stat& st) {
    if (::unlinkat(at.dir.get(), unfinished_name(at.name, st).c_str(), 0) != 0) {
        // None was left, or this run may not remove it (nor could it have
        // made it).
    }
}

}  // namespace quillet
