#include "tempfile.hpp"

#include <fcntl.h>
#include <time.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "failure.hpp"
#include "interrupt.hpp"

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

void OwnedPath::arm(std::string path) {
    disarm();
    path_ = std::move(path);
    armed_ = true;
    interrupt::remove_on_interrupt(path_.c_str());
}

void OwnedPath::keep() {
    disarm();
}

bool OwnedPath::remove() {
    disarm();
    if (path_.empty()) {
        return true;
    }
    const bool removed = ::unlink(path_.c_str()) == 0;
    path_.clear();
    return removed;
}

namespace {

// The directory of temporary files: $TMPDIR, or /tmp when it is unset or empty.
std::string temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// "quillet" and six random letters and digits.
std::string random_name() {
    static constexpr char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No randomness to be had: the time, which the retries on EEXIST vary.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto v = static_cast<unsigned long long>(now.tv_nsec) ^
                 (static_cast<unsigned long long>(::getpid()) << 30);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v & 0xFF);
            v >>= 7;
        }
    }
    std::string name = "quillet";
    for (unsigned char b : bytes) {
        name.push_back(LETTERS[b % (sizeof LETTERS - 1)]);
    }
    return name;
}

// Gives the unnamed file open on `fd` the name `path`; false with errno set.
bool link_unnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

TempFile::TempFile() : dir_(temp_dir()) {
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
    owned_.arm(std::move(path));
}

std::string TempFile::description() const {
    return name_.empty() ? "temp file in " + dir_ : "temp file " + name_;
}

void TempFile::keep() {
    owned_.keep();
    for (int tries = 0; name_.empty() && tries < 100; ++tries) {
        std::string path = dir_ + "/" + random_name();
        if (link_unnamed(fd_.get(), path)) {
            name_ = path;
            owned_.arm(path);
            owned_.keep();
        } else if (errno != EEXIST) {
            throw could_not("write " + description(), errno);
        }
    }
    if (name_.empty()) {
        throw could_not("write " + description(), EEXIST);
    }
}

void TempFile::remove() {
    if (!owned_.remove()) {
        const int err = errno;
        const Failure failure = could_not("remove " + description(), err);
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", failure.what());
    }
}

void TempFile::sync() const {
    if (::fsync(fd_.get()) != 0) {
        throw could_not("write " + description(), errno);
    }
}

}  // namespace quillet
