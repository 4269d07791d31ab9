#include "tempfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

TempFile::TempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string path(dir != nullptr && *dir != '\0' ? dir : "/tmp");
    path.append("/quilletXXXXXX");
    interrupt::Hold hold;
    fd_.reset(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd_.valid()) {
        throw Failure("Could not open temp file.");
    }
    name_ = path;
    owned_.arm(std::move(path));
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
