#include "file/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "base/io.hpp"
#include "base/printable.hpp"
#include "file/directory_sync.hpp"
#include "file/file_names.hpp"
#include "file/journal_record.hpp"

namespace quillet::journal {
namespace {

// "journal <path>", as messages name it.
std::string journal_named(const std::string& path) {
    return "journal " + printable(path);
}

Failure cannot(const std::string& doing, const std::string& path, int err) {
    return could_not(doing + " " + journal_named(path), err);
}

// Whether a journal of `st` may be acted on for a password file of `owner`.
bool trusted(const struct stat& st, uid_t owner) {
    const bool ours = st.st_uid == 0 || st.st_uid == ::geteuid() || st.st_uid == owner;
    return S_ISREG(st.st_mode) && ours && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void remove(int dir, const std::string& name, const std::string& path, int fd) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) {
        throw cannot("remove", path, errno);
    }
    sync_directory(dir, fd, "remove " + journal_named(path));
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

// Opens the journal at `spot` into `j`, its status into `js` and the status
// of the password file open on `fd` into `fs`; the outcome, when there is no
// journal to act on. A journal that cannot be opened or trusted fails (beside
// the file) or is untrusted (in the `shared` place).
std::optional<Recovery> open_journal(const Spot& spot, int fd, bool shared, Fd& j,
                                     struct stat& js, struct stat& fs) {
    const std::string& path = spot.shown;
    j.reset(::openat(spot.dir, spot.name.c_str(),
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
    if (::fstat(j.get(), &js) != 0 || ::fstat(fd, &fs) != 0) {
        throw cannot("read", path, errno);
    }
    if (!trusted(js, fs.st_uid)) {
        if (shared) {
            return Recovery::untrusted;
        }
        throw could_not("read " + journal_named(path),
                        "it is not a regular file of this user, root or the file's owner that "
                        "no one else may write");
    }
    return std::nullopt;
}

Failure recovery_failed(const std::string& what, const std::string& path, int err) {
    return could_not("recover " + what + " from " + journal_named(path), err);
}

// Writes the change `c` again from the journal open on `j` into the file open
// on `fd`, and puts the file on disk.
void apply(int fd, const std::string& what, const std::string& path, int j, const Difference& c) {
    try {
        write_change(fd, what, c,
                     Content(j, journal_named(path), c.new_size, HEADER_SIZE - c.offset));
    } catch (const Failure& failure) {
        throw recovery_failed(what, path, failure.error());
    }
    if (::fsync(fd) != 0) {
        throw recovery_failed(what, path, errno);
    }
}

// What the journal open on `j` (of status `js`) does to the file open on `fd`
// (of status `fs`), the journal's removal left to the caller: nothing when it
// is incomplete or does not fit; else its change is applied.
Recovery act_on(int fd, const std::string& what, const std::string& path, int j,
                const struct stat& js, const struct stat& fs) {
    const std::optional<Record> record = read_record(j, js.st_size, path);
    if (!record) {
        return Recovery::discarded;
    }
    Fd owned;
    const int current = reading(fd, owned);
    if (current < 0) {
        throw recovery_failed(what, path, errno);
    }
    if (!fits(*record, current, fs, j, what, path)) {
        return Recovery::unfit;
    }
    apply(fd, what, path, j, record->change);
    return Recovery::applied;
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

Journal Journal::write(const std::string& path, const Difference& change, const Content& next, int file,
                       const std::string& what, bool shared, const ReadSums* sums) {
    Fd dir;
    return write(spot_of(path, dir), change, next, file, what, shared, sums);
}

Journal Journal::write(const Spot& spot, const Difference& change, const Content& next, int file,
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
        if (refused(errno) || errno == ENAMETOOLONG || no_room(errno) ||
            (shared && (errno == EEXIST || errno == ENOENT || errno == ENOTDIR))) {
            return {};
        }
        throw cannot("write", shown, errno);
    }
    try {
        write_record(fd.get(), record, next, Content(old, what, change.old_size),
                     journal_named(shown));
        sync_directory(spot.dir, fd.get(), "write " + journal_named(shown));
        if (!fd.close()) {
            throw cannot("write", shown, errno);
        }
    } catch (const Failure& failure) {
        ::unlinkat(spot.dir, spot.name.c_str(), 0);
        // No room for a journal is like no leave to make one: the run can do
        // without. One past the file size limit (EFBIG) is a few bytes longer
        // than the new content, which fits.
        if (no_room(failure.error())) {
            return {};
        }
        throw;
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
    Fd j;
    struct stat js {};
    struct stat fs {};
    if (const std::optional<Recovery> ended = open_journal(spot, fd, shared, j, js, fs)) {
        return *ended;
    }
    const Recovery outcome = act_on(fd, what, spot.shown, j.get(), js, fs);
    remove(spot.dir, spot.name, spot.shown, fd);
    return outcome;
}

}  // namespace quillet::journal
