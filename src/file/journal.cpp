#include "file/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "base/printable.hpp"
#include "file/directory_sync.hpp"
#include "file/file_names.hpp"
#include "file/journal_record.hpp"

namespace quillet::journal {
namespace {

Failure cannot(const std::string& what, const std::string& path, int err) {
    return could_not(what + " journal " + printable(path), err);
}

Failure cannot(const std::string& what, const std::string& path, const std::string& why) {
    return Failure("Could not " + what + " journal " + printable(path) + ": " + why);
}

// No room for a journal is like no leave to make one: the run can do without.
// A journal past the file size limit (EFBIG) is a few bytes longer than the
// new content, which fits.
bool no_room(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

// Whether a journal of `st` may be acted on for a password file of `owner`.
bool trusted(const struct stat& st, uid_t owner) {
    const bool ours = st.st_uid == 0 || st.st_uid == ::geteuid() || st.st_uid == owner;
    return S_ISREG(st.st_mode) && ours && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void remove(int dir, const std::string& name, const std::string& path, int fd) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 || !sync_directory(dir, fd)) {
        throw cannot("remove", path, errno);
    }
}

// The spot of `path`, its directory opened into `dir`; where that cannot be
// opened, the path itself (whatever is done there then fails as it would).
Spot spot_of(const std::string& path, Fd& dir) {
    const std::string::size_type slash = path.find_last_of('/');
    dir.reset(::open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || slash == std::string::npos) {
        return {dir.valid() ? dir.get() : AT_FDCWD, path, path};
    }
    return {dir.get(), path.substr(slash + 1), path};
}

// A descriptor that reads the file open on `fd`: none (-1) when `fd` reads
// it itself, else the file opened again for reading (create mode opens the
// password file for writing only); -1 with errno set when that fails.
int reading(int fd, Fd& owned) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) {
        return fd;
    }
    owned.reset(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                       O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    return owned.get();
}

}  // namespace

std::string path_for(const std::string& file) {
    return beside(resolved(file), ".quillet-journal");
}

bool pending(const std::string& path, const struct stat* file) {
    Fd dir;
    return pending(spot_of(path, dir), file);
}

bool pending(const Spot& spot, const struct stat* file) {
    struct stat st {};
    if (::fstatat(spot.dir, spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return file == nullptr && errno != ENOENT && errno != ENAMETOOLONG;
    }
    return file == nullptr || trusted(st, file->st_uid);
}

Journal Journal::write(const std::string& path, const Change& change, const Content& next, int file,
                       const std::string& what, bool shared, const ReadSums* sums) {
    Fd dir;
    return write(spot_of(path, dir), change, next, file, what, shared, sums);
}

Journal Journal::write(const Spot& spot, const Change& change, const Content& next, int file,
                       const std::string& what, bool shared, const ReadSums* sums) {
    const std::string& shown = spot.shown;
    Fd owned;
    const int old = reading(file, owned);
    if (old < 0) {
        return {};  // the old bytes cannot be read back: no journal can hold them
    }
    Fd dir(::fcntl(spot.dir, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid() && spot.dir != AT_FDCWD) {
        throw cannot("write", shown, errno);
    }
    const Record record = record_of(change, old, what, sums);
    Fd fd(::openat(spot.dir, spot.name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        // ENAMETOOLONG: the file's name leaves no room for the journal's.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG ||
            no_room(errno) ||
            (shared && (errno == EEXIST || errno == ENOENT || errno == ENOTDIR))) {
            return {};
        }
        throw cannot("write", shown, errno);
    }
    bool written = false;
    try {
        written = write_record(fd.get(), record, next, Content(old, what, change.old_size)) &&
                  sync_directory(spot.dir, fd.get()) && fd.close();
    } catch (const Failure&) {
        ::unlinkat(spot.dir, spot.name.c_str(), 0);
        throw;
    }
    if (!written) {
        const int err = errno;
        ::unlinkat(spot.dir, spot.name.c_str(), 0);
        if (no_room(err)) {
            return {};
        }
        throw cannot("write", shown, err);
    }
    return Journal(std::move(dir), spot.name, shown, file);
}

void Journal::finish() {
    if (made()) {
        remove(dir_.valid() ? dir_.get() : AT_FDCWD, name_, path_, file_);
        path_.clear();
    }
}

Recovery recover(int fd, const std::string& what, const std::string& path, bool shared) {
    Fd dir;
    return recover(fd, what, spot_of(path, dir), shared);
}

Recovery recover(int fd, const std::string& what, const Spot& spot, bool shared) {
    const std::string& path = spot.shown;
    auto remove = [&spot, &path](int file) { journal::remove(spot.dir, spot.name, path, file); };
    Fd j(::openat(spot.dir, spot.name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!j.valid()) {
        const int err = errno;
        // Out of descriptors: none to read when none is there (lstat needs no
        // descriptor), and the run goes on to the step that needs one.
        struct stat there {};
        if (err == ENOENT || err == ENAMETOOLONG ||  // none, or none can be made
            ((err == EMFILE || err == ENFILE) && ::lstat(path.c_str(), &there) != 0 &&
             errno == ENOENT)) {
            return Recovery::none;
        }
        if (shared) {
            return Recovery::untrusted;
        }
        throw cannot("read", path, err);
    }
    struct stat js {};
    struct stat fs {};
    if (::fstat(j.get(), &js) != 0 || ::fstat(fd, &fs) != 0) {
        throw cannot("read", path, errno);
    }
    if (!trusted(js, fs.st_uid)) {
        if (shared) {
            return Recovery::untrusted;
        }
        throw cannot("read", path,
                     "it is not a regular file of this user, root or the file's owner that "
                     "no one else may write");
    }
    std::optional<Record> record = read_record(j.get(), js.st_size, path);
    if (!record) {
        remove(fd);
        return Recovery::discarded;
    }
    const Change& c = record->change;
    auto fail = [&](int err) {
        return Failure("Could not recover " + what + " from journal " + printable(path) + ": " +
                       error_text(err));
    };
    Fd owned;
    const int current = reading(fd, owned);
    if (current < 0) {
        throw fail(errno);
    }
    if (!fits(*record, current, fs, j.get(), what, path)) {
        remove(fd);
        return Recovery::unfit;
    }
    try {
        write_change(
            fd, what, c,
            Content(j.get(), "journal " + printable(path), c.new_size, HEADER_SIZE - c.offset));
    } catch (const IoFailure& failure) {
        throw fail(failure.error());
    }
    if (::fsync(fd) != 0) {
        throw fail(errno);
    }
    remove(fd);
    return Recovery::applied;
}

}  // namespace quillet::journal
