#include "file/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/failure.hpp"
#include "base/io.hpp"
#include "base/printable.hpp"
#include "file/journal.hpp"
#include "file/passwd_file.hpp"
#include "file/recovery.hpp"
#include "file/renamed.hpp"
#include "file/tempfile.hpp"

namespace quillet {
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
        std::fprintf(stderr, "Waiting for passwd file %s, which another run has locked.\n",
                     printable(file).c_str());
        told = true;
    }
    while (::flock(fd.get(), how) != 0) {
        if (errno != EINTR) {
            throw could_not("lock " + passwd_file(file), errno);
        }
    }
}

}  // namespace

void lock(const Fd& fd, const char* file, bool& told) {
    take_lock(fd, file, told, LOCK_EX);
}

bool still_named(const OpenFile& pw) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(pw.get(), &open_file) == 0 &&
           ::fstatat(pw.at.dir.get(), pw.at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

OpenFile open_locked(const char* file, const std::function<OpenFile(const char*)>& open) {
    bool told = false;
    for (;;) {
        OpenFile fd = open(file);
        lock(fd, file, told);
        if (still_named(fd)) {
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
    OpenFile fd = open_for_recovery(file, path);
    lock(fd, file, told);
    if (still_named(fd)) {
        recover(fd, file);
    }
}

}  // namespace

OpenFile lock_for_reading(const char* file) {
    bool told = false;
    bool recovered = false;
    for (;;) {
        OpenFile fd = open_for_reading(file);
        take_lock(fd, file, told, LOCK_SH);
        if (!still_named(fd)) {
            continue;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            throw could_not("read " + passwd_file(file), errno);
        }
        remove_unfinished(fd.at, st);  // no run that writes holds the lock now
        const std::string path = spot_beside(fd.at, ".quillet-journal").shown;
        // Once recovered, a journal still in the shared place is one that
        // this run may not act on.
        if (recovered || !left_to_recover(fd, st)) {
            return fd;
        }
        fd.reset();
        recover_for_reading(file, path, told);
        recovered = true;
    }
}

OpenFile lock_for_update(const char* file) {
    return open_locked(file, open_for_update);
}

OpenFile lock_for_create(const char* file, OwnedPath& created) {
    OpenFile fd =
        open_locked(file, [&created](const char* f) { return open_for_create(f, created); });
    if (created.armed() && size_of(fd.get(), passwd_file(file)) != 0) {
        created.keep();  // another run has written it while this one waited
    }
    return fd;
}

}  // namespace quillet
