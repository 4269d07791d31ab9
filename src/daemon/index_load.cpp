#include "daemon/index_load.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "file/file_lock.hpp"
#include "file/located.hpp"
#include "file/passwd_file.hpp"
#include "file/recovery.hpp"
#include "lines/buffered_io.hpp"

namespace quillet {
namespace {

Identity identity_from(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Takes the lock `how` without waiting; false when a run holds it.
bool try_lock(const Fd& fd, const char* file, int how) {
    while (::flock(fd.get(), how | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            throw could_not("lock " + passwd_file(file), errno);
        }
    }
    return true;
}

// Recovers the journal at `path` as a run of quillet would, where the file
// may be written: `loaded` when it is done (the file is to be read again),
// `busy` when a run holds the file, `pending` when it may not be written.
LoadOutcome recover_journal(const char* file, const std::string& path) {
    if (::access(file, W_OK) != 0) {
        return LoadOutcome::pending;
    }
    OpenFile fd = open_for_recovery(file, path);
    if (!try_lock(fd, file, LOCK_EX)) {
        return LoadOutcome::busy;
    }
    if (still_named(fd)) {
        recover(fd, file);
    }
    return LoadOutcome::loaded;
}

}  // namespace

bool Identity::operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
}

Identity identity_of(const char* file) {
    struct stat st {};
    return ::stat(file, &st) == 0 ? identity_from(st) : Identity{};
}

Loaded load_index(const char* file) {
    // A rename between the open and the lock: the name leads elsewhere now,
    // and that file is read instead; a few tries, then later.
    bool recovered = false;
    for (int tries = 0; tries < 8; ++tries) {
        OpenFile fd = open_for_reading(file);
        if (!try_lock(fd, file, LOCK_SH)) {
            return {};
        }
        if (!still_named(fd)) {
            continue;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            throw could_not("read " + passwd_file(file), errno);
        }
        // Once recovered, a journal still in a shared place is one that
        // this process may not act on (as for quillet's own readers).
        if (!recovered && left_to_recover(fd, st)) {
            const std::string journal = spot_beside(fd.at, ".quillet-journal").shown;
            fd.reset();
            const LoadOutcome o = recover_journal(file, journal);
            if (o != LoadOutcome::loaded) {
                return {o, nullptr, {}};
            }
            recovered = true;
            continue;
        }
        Reader in(fd.get(), passwd_file(file));
        auto index = std::make_shared<const PasswdIndex>(PasswdIndex::read(in));
        return {LoadOutcome::loaded, std::move(index), identity_from(st)};
    }
    return {};
}

}  // namespace quillet
