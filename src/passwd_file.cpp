#include "passwd_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "change.hpp"
#include "failure.hpp"
#include "interrupt.hpp"
#include "journal.hpp"
#include "tempfile.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

Failure cannot_open_to_write(const char* file, int err) {
    return Failure("Could not open passwd file "s + file +
                   " for writing.\nfopen: " + error_text(err));
}

// Only a file that is not there is for -c to make: any other cause (no
// permission, too many open files, an I/O error) is told as it is, since
// following the advice would empty a file that exists.
Failure cannot_open_to_read(const char* file, int err) {
    return Failure(
        "Could not open passwd file "s + file + " for reading.\n" +
        (err == ENOENT ? "Use -c option to create new one."s : "fopen: " + error_text(err)));
}

Failure not_regular(const char* file) {
    return Failure("Passwd file "s + file + " is not a regular file.");
}

// A FIFO, a device or a socket in the password file's place is refused before
// it is opened: opening one can wait without end, or act on a device. A
// directory is left to the open, which refuses it. `path` may be a link.
void refuse_special(const std::string& path, const char* file) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        throw not_regular(file);
    }
}

// An existing password file is opened with O_NONBLOCK, so that a FIFO put in
// its place after refuse_special cannot make the open wait. What was opened
// must be a regular file; O_NONBLOCK is then taken off again.
Fd regular(Fd fd, const char* file) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw not_regular(file);
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw could_not("read " + passwd_file(file), errno);
    }
    return fd;
}

// The path that the symbolic link `link` holds, taken relative to the link's
// own directory as the kernel takes it; empty when `link` is no link.
std::string link_target(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        return {};
    }
    target.resize(static_cast<std::size_t>(n));
    std::string::size_type slash = link.find_last_of('/');
    if (target[0] == '/' || slash == std::string::npos) {
        return target;
    }
    return link.substr(0, slash + 1) + target;
}

// Every failure to change the file once it is open.
Failure cannot_write(const char* file, int err) {
    return could_not("write " + passwd_file(file), err);
}

}  // namespace

std::string passwd_file(const char* file) {
    return "passwd file "s + file;
}

// Update mode reads the file and later writes it through the same descriptor.
Fd open_for_update(const char* file) {
    refuse_special(file, file);
    Fd fd(::open(file, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.valid()) {
        return regular(std::move(fd), file);
    }
    int err = errno;
    Fd probe(::open(file, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!probe.valid()) {
        throw cannot_open_to_read(file, errno);
    }
    throw cannot_open_to_write(file, err);
}

// Create mode opens without emptying: the old content goes only once the new
// entry is ready. A file that this run creates is removed if the run fails;
// through a symbolic link that points nowhere, that is the file the link
// names, which is made here itself (never through the link), so that the
// path to remove is the one made.
Fd open_for_create(const char* file, OwnedPath& created) {
    created.keep();
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    std::string path = file;
    for (int links = 0; links < 40; ++links) {
        int err = 0;
        {
            interrupt::Hold hold;
            Fd fd(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666));
            if (fd.valid()) {
                created.arm(path);
                return fd;
            }
            err = errno;
        }
        if (err != EEXIST) {
            throw cannot_open_to_write(file, err);
        }
        refuse_special(path, file);
        Fd fd(::open(path.c_str(), flags | O_NONBLOCK));
        if (fd.valid()) {
            return regular(std::move(fd), file);
        }
        if (errno != ENOENT) {
            err = errno;
            refuse_special(path, file);  // a FIFO put there since the check gives ENXIO
            throw cannot_open_to_write(file, err);
        }
        // A link that points nowhere, or a file removed since the first open.
        if (std::string target = link_target(path); !target.empty()) {
            path = std::move(target);
        }
    }
    throw cannot_open_to_write(file, ELOOP);
}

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
        std::fprintf(stderr, "Waiting for passwd file %s, which another run has locked.\n", file);
        told = true;
    }
    while (::flock(fd.get(), how) != 0) {
        if (errno != EINTR) {
            throw could_not("lock " + passwd_file(file), errno);
        }
    }
}

// Reading only: a FIFO, a device or a socket is refused as for an update.
Fd open_for_reading(const char* file) {
    refuse_special(file, file);
    Fd fd(::open(file, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        throw could_not("open " + passwd_file(file) + " for reading", errno);
    }
    return regular(std::move(fd), file);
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

namespace {

// A journal left by a run that ended before the file was whole is dealt with
// before anything reads the file.
void recover(const Fd& fd, const char* file) {
    if (journal::recover(fd.get(), passwd_file(file), journal::path_for(file)) ==
        journal::Recovery::applied) {
        std::fprintf(stderr, "Recovered an interrupted update of passwd file %s.\n", file);
    }
}

}  // namespace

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
    refuse_special(file, file);
    Fd fd(::open(file, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        throw could_not("recover " + passwd_file(file) + " from journal " + path, errno);
    }
    fd = regular(std::move(fd), file);
    lock(fd, file, told);
    if (still_named(fd, file)) {
        recover(fd, file);
    }
}

}  // namespace

Fd lock_for_reading(const char* file) {
    bool told = false;
    for (;;) {
        Fd fd = open_for_reading(file);
        take_lock(fd, file, told, LOCK_SH);
        if (!still_named(fd, file)) {
            continue;
        }
        const std::string path = journal::path_for(file);
        if (!journal::pending(path)) {
            return fd;
        }
        fd.reset();
        recover_for_reading(file, path, told);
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

off_t size_of(int fd, const std::string& what) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw could_not("read " + what, errno);
    }
    return st.st_size;
}

namespace {

// Whether a file of `size` bytes stays within the file size limit; a write
// past it would fail part way (EFBIG), with the old content already changed.
bool within_size_limit(off_t size) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<rlim_t>(size) <= limit.rlim_cur;
}

}  // namespace

// Makes room for the bytes of `change` before a byte of the file changes, so
// that a full disk or the file size limit is found while the old content is
// still whole.
void reserve(const Fd& fd, const Change& change, const char* file) {
    if (!within_size_limit(change.new_size)) {
        throw cannot_write(file, EFBIG);
    }
    if (change.count() > 0 &&
        ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, change.offset, change.count()) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        int err = errno;
        // Gives back what part of the room was got; the old content is whole.
        if (::ftruncate(fd.get(), change.old_size) != 0) {
            err = errno;
        }
        throw cannot_write(file, err);
    }
}

// A new file is on disk only once its directory entry is. `made` is the
// path of the file made, which differs from `file` through a link; `fd` is
// open on it. A directory that may be written but not read (a drop box)
// cannot be opened to be synced: the whole file system that holds the file is
// synced then, which puts the entry on disk as well.
void sync_directory_of(const std::string& made, const Fd& fd, const char* file) {
    std::string::size_type slash = made.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : made.substr(0, slash);
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.valid() ? ::fsync(d.get()) != 0 : ::syncfs(fd.get()) != 0) {
        throw cannot_write(file, errno);
    }
}

namespace {

// Writes `change` into the file and puts it on disk.
void write_through(const Fd& pw, const char* file, const Change& change, const Content& next) {
    write_change(pw.get(), passwd_file(file), change, next);
    if (::fsync(pw.get()) != 0) {
        throw cannot_write(file, errno);
    }
}

// The journal of `change`, on disk; none where none can be made. A failure
// gives back the room reserved, as the file has not changed.
journal::Journal write_journal(const Fd& pw, const char* file, const Change& change,
                               const Content& next) {
    try {
        return journal::Journal::write(journal::path_for(file), change, next, pw.get());
    } catch (const Failure&) {
        if (::ftruncate(pw.get(), change.old_size) != 0) {
            // The content is whole all the same; only the room stays reserved.
        }
        throw;
    }
}

// Removes a journal that is no longer wanted, as far as it will go.
void drop(journal::Journal& journal) {
    try {
        journal.finish();
    } catch (const Failure&) {
        // It stays; the next run on the file applies it, as after a crash.
    }
}

// Makes the file's content `next`, writing only the bytes that change, after
// they are on disk in the journal beside the file. Where no journal can be
// made, `tmp` (when there is one) is put on disk and kept instead until the
// file is.
void rewrite(Fd& pw, const char* file, const Content& next, TempFile* tmp, OwnedPath* created) {
    const Change change = find_change(pw.get(), passwd_file(file), next);
    interrupt::hold_until_exit();
    reserve(pw, change, file);
    journal::Journal journal = write_journal(pw, file, change, next);
    if (!journal.made() && tmp != nullptr) {
        tmp->sync();
        tmp->keep();
    }
    try {
        write_through(pw, file, change, next);
    } catch (const Failure& failure) {
        if (journal.made() && created != nullptr && created->armed()) {
            // The file was not there before: it goes, and then its journal.
            if (created->remove()) {
                drop(journal);
            }
            throw;
        }
        if (journal.made()) {
            throw Failure(failure.what() + "; the next run on it completes the change from "s +
                          journal.path());
        }
        if (tmp != nullptr) {
            throw Failure(failure.what() + "; its new content is kept in "s + tmp->name());
        }
        throw;
    }
    // The lock goes with the descriptor: the journal is removed first, so
    // that the next run cannot take it for one left by a crash.
    journal.finish();
    if (!pw.close()) {
        throw cannot_write(file, errno);
    }
    if (tmp != nullptr) {
        tmp->remove();
    }
}

}  // namespace

void replace_content(Fd& pw, const char* file, TempFile& tmp) {
    const std::string what = tmp.description();
    rewrite(pw, file, Content(tmp.fd(), what, size_of(tmp.fd(), what)), &tmp, nullptr);
}

void replace_content(Fd& pw, const char* file, std::string_view content, OwnedPath& created) {
    interrupt::hold_until_exit();
    if (created.armed()) {
        sync_directory_of(created.path(), pw, file);
    }
    rewrite(pw, file, Content(content), nullptr, &created);
}

}  // namespace quillet
