/*
 * Makes a temporary file, nameless where the file system can, else with a name that the destructor
 * or the interrupt handler removes. Spans not written yet are kept as holes beside a source
 * descriptor: complete() copies them into the temporary file, while copy_to() merges both sources
 * into another file. That descriptor must stay open, and its bytes unchanged, until the last such
 * copy.
 */
#include "file/tempfile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "base/io.hpp"
#include "base/page_buffer.hpp"
#include "base/interrupt.hpp"
#include "base/printable.hpp"

namespace quillet {

// The handler forgets the path before anything else changes.
void OwnedPath::disarm() {
    if (armed_) {
        interrupt::remove_on_interrupt(nullptr);
        armed_ = false;
    }
}

OwnedPath::~OwnedPath() {
    if (armed_) {
        remove();
    }
}

void OwnedPath::arm(int dir, std::string name, std::string shown, int fd) {
    // An earlier registration points into name_ and uses dir_'s descriptor, so it goes before
    // either changes.
    disarm();
    path_ = std::move(shown);
    name_ = std::move(name);
    struct stat st {};
    // A duplicate, because the caller may close its own: the overload below does so on return.
    dir_.reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!dir_.valid() || ::fstat(fd, &st) != 0) {
        const int err = errno;
        dir_.reset();
        throw could_not("open " + path_, err);
    }
    // Holds a pointer into name_, which must therefore stay untouched while armed.
    doomed_ = interrupt::Doomed{dir_.get(), name_.c_str(), st.st_dev, st.st_ino};
    armed_ = true;
    interrupt::remove_on_interrupt(&doomed_);
}

void OwnedPath::arm(const std::string& path, int fd) {
    const std::string::size_type slash = path.find_last_of('/');
    // "x" gives ".", "/x" gives "/", and "/tmp/x" gives "/tmp".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Fd d(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!d.valid()) {
        throw could_not("open " + path, errno);
    }
    arm(d.get(), slash == std::string::npos ? path : path.substr(slash + 1), path, fd);
}

void OwnedPath::keep() {
    disarm();
}

bool OwnedPath::remove() {
    disarm();
    // disarm() leaves dir_ and doomed_ usable for the removal below; with no directory held, as on
    // a second call, there is nothing to remove.
    if (!dir_.valid()) {
        return true;
    }
    bool removed = interrupt::remove_doomed(doomed_);
    if (!removed && (errno == ESTALE || errno == ENOENT)) {
        removed = true;  // the name is no longer this run's file
    }
    // Closing the directory may change errno, which TempFile::remove() reports.
    const int err = errno;
    dir_.reset();
    path_.clear();
    errno = err;
    return removed;
}

namespace {

// "quillet" and six random letters and digits.
std::string random_name() {
    static constexpr char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No randomness to be had: the time, which the retries on EEXIST vary.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Nanoseconds stay below 2^30, so the process id lands above them; six bytes taken 7 bits
        // apart reach bits 0 to 42, and so include its low 13 bits.
        auto v = static_cast<unsigned long long>(now.tv_nsec) ^
                 (static_cast<unsigned long long>(::getpid()) << 30);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v & 0xFF);
            v >>= 7;
        }
    }
    std::string name = "quillet";
    for (unsigned char b : bytes) {
        // The terminating NUL is left out, so the divisor is 62: byte 200 gives index 14, 'O'.
        name.push_back(LETTERS[b % (sizeof LETTERS - 1)]);
    }
    return name;
}

}  // namespace

TempFile::TempFile() : dir_(temp_dir()) {
    // Held so that no signal falls between making a named file and arming its removal.
    interrupt::Hold hold;
    // Without a name a run that is killed leaves nothing behind.
    fd_.reset(::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_.valid()) {
        return;
    }
    std::string path = dir_ + "/quilletXXXXXX";
    fd_.reset(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd_.valid()) {
        throw Failure("Could not open temp file.");
    }
    name_ = path;
    try {
        // If this throws, owned_ is not armed and its destructor removes nothing, hence the unlink
        // by hand.
        owned_.arm(path, fd_.get());
    } catch (const Failure&) {
        ::unlink(path.c_str());
        throw Failure("Could not open temp file.");
    }
}

std::string TempFile::description() const {
    return name_.empty() ? "temp file in " + printable(dir_) : "temp file " + printable(name_);
}

void TempFile::keep() {
    owned_.keep();
    const std::string what = description();
    // A file that already has a name skips the loop; a nameless one gets up to 100 random names
    // before EEXIST is reported.
    for (int tries = 0; name_.empty() && tries < 100; ++tries) {
        std::string path = dir_ + "/" + random_name();
        if (name_unnamed(fd_.get(), AT_FDCWD, path, what, IfTaken::give_up)) {
            name_ = path;
            owned_.arm(path, fd_.get());
            owned_.keep();
        }
    }
    if (name_.empty()) {
        throw could_not("write " + description(), EEXIST);
    }
}

void TempFile::remove() {
    // A nameless file was never armed, so this succeeds without doing anything.
    if (!owned_.remove()) {
        tell(could_not("remove " + description(), errno));
    }
}

void TempFile::copy_later(int source, std::vector<Hole> holes) {
    source_ = source;
    holes_ = std::move(holes);
}

namespace {

constexpr std::size_t CHUNK = BULK_SIZE;

// Copies `n` bytes of `source` at `from` to `fd` at `at`, in the kernel
// where it can (`by_kernel`), else through a buffer; a failure to read or to
// write throws "Could not write <what>: <error>".
void copy_bytes(int source, off_t from, int fd, off_t at, off_t n, const std::string& what,
                bool by_kernel = true) {
    PageBuffer chunk;
    while (n > 0) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(n, CHUNK));
        ssize_t got = -1;
        if (by_kernel) {
            // The call advances `from` and `at` itself, so only `n` is left to reduce; after a
            // fallback the buffer path resumes at the same offsets.
            got = ::copy_file_range(source, &from, fd, &at, want, 0);
            if (got < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                            errno == EOPNOTSUPP || errno == EBADF)) {
                by_kernel = false;
                continue;
            }
        } else {
            if (!chunk) {
                chunk = page_buffer();
            }
            got = ::pread(source, chunk.get(), want, from);
            if (got > 0) {
                write_all_at(fd, {chunk.get(), static_cast<std::size_t>(got)}, at, what);
                from += got;
                at += got;
            }
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read of zero has to fail too, or the loop would never end.
        if (got <= 0) {
            throw could_not("write " + what, got < 0 ? errno : EIO);  // or the source ended early
        }
        n -= got;
    }
}

}  // namespace

void TempFile::complete(off_t from, off_t to) {
    for (Hole& h : holes_) {
        // Ranges are half-open: for a hole of 50 bytes at 100, [120, 130) meets it and copies all
        // 50, while [150, 160) does not. Size 0 marks a hole as done.
        const off_t start = std::max(from, h.at);
        const off_t end = std::min(to, h.at + h.size);
        if (h.size == 0 || start >= end) {
            continue;
        }
        // The whole hole is copied, so that none is copied twice.
        copy_bytes(source_, h.from, fd_.get(), h.at, h.size, description());
        h.size = 0;
    }
}

void TempFile::complete() {
    complete(0, std::numeric_limits<off_t>::max());
    holes_.clear();
}

// Needs the holes in ascending order, without overlap. With size 300 and a hole of 50 at 100,
// bytes 0 to 100 come from this file, the next 50 from the source at h.from, and 150 to 300 from
// this file again. A completed hole leaves `at` alone, so the next copy from this file covers it.
void TempFile::copy_to(int fd, off_t size, const std::string& what) const {
    off_t at = 0;
    for (const Hole& h : holes_) {
        if (h.size == 0) {
            continue;  // completed: in this file
        }
        copy_bytes(fd_.get(), at, fd, at, h.at - at, what, false);
        copy_bytes(source_, h.from, fd, h.at, h.size, what, false);
        at = h.at + h.size;
    }
    copy_bytes(fd_.get(), at, fd, at, size - at, what, false);
}

void TempFile::sync() {
    // Holes are filled first, so that the synced file holds the whole content.
    complete();
    if (::fsync(fd_.get()) != 0) {
        throw could_not("write " + description(), errno);
    }
}

}  // namespace quillet
