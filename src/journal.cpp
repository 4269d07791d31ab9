#include "journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "crc32c.hpp"
#include "failure.hpp"
#include "fd.hpp"

namespace quillet::journal {
namespace {

constexpr std::string_view MAGIC = "quillet-journal\n";
constexpr std::size_t CHUNK = std::size_t{256} * 1024;

static_assert(MAGIC.size() + 4 * 8 == HEADER_SIZE);

Failure cannot(const std::string& what, const std::string& path, int err) {
    return could_not(what + " journal " + path, err);
}

Failure cannot(const std::string& what, const std::string& path, const std::string& why) {
    return Failure("Could not " + what + " journal " + path + ": " + why);
}

void put_u64(char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

std::uint64_t get_u64(const char* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(at[i]);
    }
    return v;
}

using Header = std::array<char, HEADER_SIZE>;

Header header_of(const Change& c) {
    Header h{};
    std::memcpy(h.data(), MAGIC.data(), MAGIC.size());
    char* at = h.data() + MAGIC.size();
    for (off_t v : {c.old_size, c.new_size, c.offset, c.count()}) {
        put_u64(at, static_cast<std::uint64_t>(v));
        at += 8;
    }
    return h;
}

std::array<char, CHECKSUM_SIZE> checksum_bytes(std::uint32_t crc) {
    std::array<char, CHECKSUM_SIZE> b{};
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
    return b;
}

std::string directory_of(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Puts the directory entries of `path`'s directory on disk; false with errno
// set when it cannot. A directory that may be written but not read (a drop
// box) cannot be opened to be synced: the whole file system is synced then,
// through `fd`, a file on it.
bool sync_directory(const std::string& path, int fd) {
    Fd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() ? ::fsync(dir.get()) == 0 : ::syncfs(fd) == 0;
}

// Writes all of `bytes` at `at`; false with errno set when it cannot.
bool put_at(int fd, std::string_view bytes, off_t at) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}

bool get_at(int fd, char* into, std::size_t n, off_t at) {
    while (n > 0) {
        ssize_t got = ::pread(fd, into, n, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = EIO;
            }
            return false;
        }
        into += got;
        n -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

// Writes the journal's content to `fd` and syncs it; false with errno set
// when that fails. A failure to read `next` throws.
bool write_content(int fd, const Change& change, const Content& next) {
    const Header header = header_of(change);
    std::uint32_t crc = crc32c(0, {header.data(), header.size()});
    if (!put_at(fd, {header.data(), header.size()}, 0)) {
        return false;
    }
    std::unique_ptr<char[]> chunk(new char[CHUNK]);
    off_t at = HEADER_SIZE;
    for (off_t from = change.offset; from < change.end;) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, change.end - from));
        next.read(chunk.get(), n, from);
        crc = crc32c(crc, {chunk.get(), n});
        if (!put_at(fd, {chunk.get(), n}, at)) {
            return false;
        }
        from += static_cast<off_t>(n);
        at += static_cast<off_t>(n);
    }
    const auto sum = checksum_bytes(crc);
    return put_at(fd, {sum.data(), sum.size()}, at) && ::fsync(fd) == 0;
}

// No room for a journal is like no leave to make one: the run can do without.
// A journal past the file size limit (EFBIG) is a few bytes longer than the
// new content, which fits.
bool no_room(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

// The change a journal of `size` bytes on `fd` records, when it is complete.
std::optional<Change> read_change(int fd, off_t size, const std::string& path) {
    if (size < HEADER_SIZE + CHECKSUM_SIZE) {
        return std::nullopt;
    }
    Header h{};
    if (!get_at(fd, h.data(), h.size(), 0)) {
        throw cannot("read", path, errno);
    }
    if (std::string_view(h.data(), MAGIC.size()) != MAGIC) {
        return std::nullopt;
    }
    std::array<std::uint64_t, 4> v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = get_u64(h.data() + MAGIC.size() + 8 * i);
    }
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    const std::uint64_t body = static_cast<std::uint64_t>(size - HEADER_SIZE - CHECKSUM_SIZE);
    if (v[0] > max || v[1] > max || v[2] > v[1] || v[3] != body || v[3] > v[1] - v[2]) {
        return std::nullopt;
    }
    std::uint32_t crc = crc32c(0, {h.data(), h.size()});
    std::unique_ptr<char[]> chunk(new char[CHUNK]);
    for (off_t at = HEADER_SIZE; at < HEADER_SIZE + static_cast<off_t>(body);) {
        std::size_t n = static_cast<std::size_t>(
            std::min<off_t>(CHUNK, HEADER_SIZE + static_cast<off_t>(body) - at));
        if (!get_at(fd, chunk.get(), n, at)) {
            throw cannot("read", path, errno);
        }
        crc = crc32c(crc, {chunk.get(), n});
        at += static_cast<off_t>(n);
    }
    std::array<char, CHECKSUM_SIZE> sum{};
    if (!get_at(fd, sum.data(), sum.size(), size - CHECKSUM_SIZE)) {
        throw cannot("read", path, errno);
    }
    if (sum != checksum_bytes(crc)) {
        return std::nullopt;
    }
    Change c;
    c.old_size = static_cast<off_t>(v[0]);
    c.new_size = static_cast<off_t>(v[1]);
    c.offset = static_cast<off_t>(v[2]);
    c.end = c.offset + static_cast<off_t>(v[3]);
    return c;
}

// Whether a journal of `st` may be acted on for a password file of `owner`.
bool trusted(const struct stat& st, uid_t owner) {
    const bool ours = st.st_uid == 0 || st.st_uid == ::geteuid() || st.st_uid == owner;
    return S_ISREG(st.st_mode) && ours && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void remove(const std::string& path, int fd) {
    if (::unlink(path.c_str()) != 0 || !sync_directory(path, fd)) {
        throw cannot("remove", path, errno);
    }
}

}  // namespace

std::string path_for(const std::string& file) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(file.c_str(), nullptr), &std::free);
    if (!real) {
        throw could_not("open passwd file " + file, errno);
    }
    std::string path(real.get());
    std::string::size_type slash = path.find_last_of('/');
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".quillet-journal";
}

bool pending(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENAMETOOLONG);
}

std::string encode(const Change& change, std::string_view bytes) {
    const Header header = header_of(change);
    std::string out(header.data(), header.size());
    out.append(bytes);
    const auto sum = checksum_bytes(crc32c(0, out));
    out.append(sum.data(), sum.size());
    return out;
}

Journal Journal::write(const std::string& path, const Change& change, const Content& next,
                       int file) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                 0600));
    if (!fd.valid()) {
        // ENAMETOOLONG: the file's name leaves no room for the journal's.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG ||
            no_room(errno)) {
            return {};
        }
        throw cannot("write", path, errno);
    }
    bool written = false;
    try {
        written =
            write_content(fd.get(), change, next) && sync_directory(path, fd.get()) && fd.close();
    } catch (const Failure&) {
        ::unlink(path.c_str());
        throw;
    }
    if (!written) {
        const int err = errno;
        ::unlink(path.c_str());
        if (no_room(err)) {
            return {};
        }
        throw cannot("write", path, err);
    }
    return Journal(path, file);
}

void Journal::finish() {
    if (made()) {
        remove(path_, file_);
        path_.clear();
    }
}

Recovery recover(int fd, const std::string& what, const std::string& path) {
    Fd j(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!j.valid()) {
        if (errno == ENOENT || errno == ENAMETOOLONG) {  // none, or none can be made
            return Recovery::none;
        }
        throw cannot("read", path, errno);
    }
    struct stat js {};
    struct stat fs {};
    if (::fstat(j.get(), &js) != 0 || ::fstat(fd, &fs) != 0) {
        throw cannot("read", path, errno);
    }
    if (!trusted(js, fs.st_uid)) {
        throw cannot("read", path,
                     "it is not a regular file of this user, root or the file's owner that "
                     "no one else may write");
    }
    std::optional<Change> change = read_change(j.get(), js.st_size, path);
    if (!change) {
        remove(path, fd);
        return Recovery::discarded;
    }
    const Change& c = *change;
    auto fail = [&](const std::string& why) {
        return Failure("Could not recover " + what + " from journal " + path + ": " + why);
    };
    if (fs.st_size < std::min(c.old_size, c.new_size) ||
        fs.st_size > std::max(c.old_size, c.new_size)) {
        throw fail("its length fits neither side of the change; it has been changed since");
    }
    try {
        write_change(fd, what, c,
                     Content(j.get(), "journal " + path, c.new_size, HEADER_SIZE - c.offset));
    } catch (const IoFailure& failure) {
        throw fail(error_text(failure.error()));
    }
    if (::fsync(fd) != 0) {
        throw fail(error_text(errno));
    }
    remove(path, fd);
    return Recovery::applied;
}

}  // namespace quillet::journal
