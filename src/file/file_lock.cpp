#include "file/file_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/failure.hpp"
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

// Whether `file` still names the file open on `fd` (a run that created it may
// have removed it while this one waited for the lock).
bool still_named(const Fd& fd, const char* file) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd.get(), &open_file) == 0 && ::stat(file, &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

Fd open_locked(const char* file, const std::function<Fd(const char*)>& open) {
    bool told = false;
    for (;;) {
        Fd fd = open(file);
        lock(fd, file, told);
        if (still_named(fd, file)) {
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
    Fd fd = open_for_recovery(file, path);
    lock(fd, file, told);
    if (still_named(fd, file)) {
        recover(fd, file);
    }
}

}  // namespace

Fd lock_for_reading(const char* file) {
    bool told = false;
    bool recovered = false;
    for (;;) {
        Fd fd = open_for_reading(file);
        take_lock(fd, file, told, LOCK_SH);
        if (!still_named(fd, file)) {
            continue;
        }
        remove_unfinished(file);  // no run that writes holds the lock now
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            throw could_not("read " + passwd_file(file), errno);
        }
        const std::string path = journal::path_for(file);
        // Once recovered, a journal still in the shared place is one that
        // this run may not act on.
        if (recovered || !left_to_recover(path, st)) {
            return fd;
        }
        fd.reset();
        recover_for_reading(file, path, told);
        recovered = true;
    }
}

Fd lock_for_update(const char* file) {
    return open_locked(file, open_for_update);
}

Fd lock_for_create(const char* file, OwnedPath& created) {
    Fd fd = open_locked(file, [&created](const char* f) { return open_for_create(f, created); });
    if (created.armed() && size_of(fd.get(), passwd_file(file)) != 0) {
        created.keep();  // another run has written it while this one waited
    }
    return fd;
}

}  // namespace quillet
