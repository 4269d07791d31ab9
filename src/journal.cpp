#include "journal.hpp"

#include <fcntl.h>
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
#include "file_names.hpp"

namespace quillet::journal {
namespace {

constexpr std::string_view MAGIC = "quillet-journal2";
constexpr std::size_t CHUNK = std::size_t{256} * 1024;
constexpr std::size_t FIELDS = 9;

static_assert(MAGIC.size() + FIELDS * 8 == HEADER_SIZE);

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

// What a journal records besides its bytes.
struct Record {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    Change change;
    off_t old_end = 0;
    std::uint32_t prefix = 0;
    std::uint32_t suffix = 0;

    off_t old_count() const { return old_end - change.offset; }
    off_t body() const { return change.count() + old_count(); }
};

using Header = std::array<char, HEADER_SIZE>;

Header header_of(const Record& r) {
    Header h{};
    std::memcpy(h.data(), MAGIC.data(), MAGIC.size());
    const Change& c = r.change;
    const std::array<std::uint64_t, FIELDS> v{
        r.dev,
        r.ino,
        static_cast<std::uint64_t>(c.old_size),
        static_cast<std::uint64_t>(c.new_size),
        static_cast<std::uint64_t>(c.offset),
        static_cast<std::uint64_t>(c.end),
        static_cast<std::uint64_t>(r.old_end),
        r.prefix,
        r.suffix};
    for (std::size_t i = 0; i < FIELDS; ++i) {
        put_u64(h.data() + MAGIC.size() + 8 * i, v[i]);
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

void get_at(int fd, char* into, std::size_t n, off_t at, const std::string& path) {
    Content(fd, "journal " + path, at + static_cast<off_t>(n)).read(into, n, at);
}

// The CRC-32C of the bytes [from, to) of `c`, on top of `crc`.
std::uint32_t crc_of(const Content& c, off_t from, off_t to, std::uint32_t crc = 0) {
    std::unique_ptr<char[]> chunk(new char[CHUNK]);
    while (from < to) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, to - from));
        c.read(chunk.get(), n, from);
        crc = crc32c(crc, {chunk.get(), n});
        from += static_cast<off_t>(n);
    }
    return crc;
}

// Copies [from, to) of `c` to `fd` at `at`, adding it to `crc`; false with
// errno set when a write fails.
bool copy_out(int fd, const Content& c, off_t from, off_t to, off_t& at, std::uint32_t& crc) {
    std::unique_ptr<char[]> chunk(new char[CHUNK]);
    while (from < to) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, to - from));
        c.read(chunk.get(), n, from);
        crc = crc32c(crc, {chunk.get(), n});
        if (!put_at(fd, {chunk.get(), n}, at)) {
            return false;
        }
        from += static_cast<off_t>(n);
        at += static_cast<off_t>(n);
    }
    return true;
}

// Writes the journal's content to `fd` and syncs it; false with errno set
// when that fails. A failure to read `next` or `old` throws.
bool write_content(int fd, const Record& r, const Content& next, const Content& old) {
    const Header header = header_of(r);
    std::uint32_t crc = crc32c(0, {header.data(), header.size()});
    off_t at = HEADER_SIZE;
    if (!put_at(fd, {header.data(), header.size()}, 0) ||
        !copy_out(fd, next, r.change.offset, r.change.end, at, crc) ||
        !copy_out(fd, old, r.change.offset, r.old_end, at, crc)) {
        return false;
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

// The record of a journal of `size` bytes on `fd`, when it is complete.
std::optional<Record> read_record(int fd, off_t size, const std::string& path) {
    if (size < HEADER_SIZE + CHECKSUM_SIZE) {
        return std::nullopt;
    }
    Header h{};
    get_at(fd, h.data(), h.size(), 0, path);
    if (std::string_view(h.data(), MAGIC.size()) != MAGIC) {
        return std::nullopt;
    }
    std::array<std::uint64_t, FIELDS> v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = get_u64(h.data() + MAGIC.size() + 8 * i);
    }
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() / 4);
    const std::uint64_t body = static_cast<std::uint64_t>(size - HEADER_SIZE - CHECKSUM_SIZE);
    // old size, new size, offset, end, old end
    if (v[2] > max || v[3] > max || v[4] > v[5] || v[5] > v[3] || v[4] > v[6] || v[6] > v[2] ||
        v[5] - v[4] + v[6] - v[4] != body || v[7] > 0xFFFFFFFFU || v[8] > 0xFFFFFFFFU) {
        return std::nullopt;
    }
    const Content whole(fd, "journal " + path, size);
    std::array<char, CHECKSUM_SIZE> sum{};
    whole.read(sum.data(), sum.size(), size - CHECKSUM_SIZE);
    if (sum != checksum_bytes(crc_of(whole, 0, size - CHECKSUM_SIZE))) {
        return std::nullopt;
    }
    Record r;
    r.dev = v[0];
    r.ino = v[1];
    r.change.old_size = static_cast<off_t>(v[2]);
    r.change.new_size = static_cast<off_t>(v[3]);
    r.change.offset = static_cast<off_t>(v[4]);
    r.change.end = static_cast<off_t>(v[5]);
    r.old_end = static_cast<off_t>(v[6]);
    r.prefix = static_cast<std::uint32_t>(v[7]);
    r.suffix = static_cast<std::uint32_t>(v[8]);
    return r;
}

// Whether every byte of the file from the offset on is one that writing the
// change can leave there: the new one, the old one, or past the old size a
// zero not yet written.
bool bytes_fit(const Record& r, const Content& file, off_t size, int journal,
               const std::string& path) {
    const Change& c = r.change;
    const Content fresh(journal, "journal " + path, HEADER_SIZE + r.body());
    std::unique_ptr<char[]> now(new char[CHUNK]);
    std::unique_ptr<char[]> neu(new char[CHUNK]);
    std::unique_ptr<char[]> old(new char[CHUNK]);
    const off_t last = std::min(size, std::max(c.end, r.old_end));  // the suffix is checked apart
    for (off_t at = c.offset; at < last;) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, last - at));
        file.read(now.get(), n, at);
        const off_t in_new = std::clamp<off_t>(c.end - at, 0, static_cast<off_t>(n));
        const off_t in_old = std::clamp<off_t>(r.old_end - at, 0, static_cast<off_t>(n));
        if (in_new > 0) {
            fresh.read(neu.get(), static_cast<std::size_t>(in_new), HEADER_SIZE + at - c.offset);
        }
        if (in_old > 0) {
            fresh.read(old.get(), static_cast<std::size_t>(in_old),
                       HEADER_SIZE + c.count() + at - c.offset);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const off_t pos = at + static_cast<off_t>(i);
            const bool is_new = static_cast<off_t>(i) < in_new && now[i] == neu[i];
            const bool is_old = static_cast<off_t>(i) < in_old && now[i] == old[i];
            const bool unwritten = pos >= c.old_size && now[i] == '\0';
            if (!is_new && !is_old && !unwritten) {
                return false;
            }
        }
        at += static_cast<off_t>(n);
    }
    return true;
}

// Whether the journal `r` was made for the file of `fs` and the file is in a
// state that writing its change can leave.
bool fits(const Record& r, int fd, const struct stat& fs, int journal, const std::string& what,
          const std::string& path) {
    const Change& c = r.change;
    if (r.dev != static_cast<std::uint64_t>(fs.st_dev) ||
        r.ino != static_cast<std::uint64_t>(fs.st_ino) ||
        fs.st_size < std::min(c.old_size, c.new_size) ||
        fs.st_size > std::max(c.old_size, c.new_size)) {
        return false;
    }
    const Content file(fd, what, fs.st_size);
    if (crc_of(file, 0, c.offset) != r.prefix) {
        return false;
    }
    if (c.old_size == c.new_size && crc_of(file, c.end, c.old_size) != r.suffix) {
        return false;
    }
    return bytes_fit(r, file, fs.st_size, journal, path);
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

Record record_of(const Change& change, int file) {
    struct stat st {};
    if (::fstat(file, &st) != 0) {
        throw could_not("read passwd file", errno);
    }
    Record r;
    r.dev = static_cast<std::uint64_t>(st.st_dev);
    r.ino = static_cast<std::uint64_t>(st.st_ino);
    r.change = change;
    const bool same_length = change.old_size == change.new_size;
    r.old_end = same_length ? change.end : change.old_size;
    const Content old(file, "passwd file", change.old_size);
    r.prefix = crc_of(old, 0, change.offset);
    r.suffix = same_length ? crc_of(old, change.end, change.old_size) : 0;
    return r;
}

}  // namespace

std::string path_for(const std::string& file) {
    return beside(resolved(file), ".quillet-journal");
}

std::string shared_path_for(const struct stat& st) {
    const char* dir = std::getenv("TMPDIR");
    std::string path(dir != nullptr && *dir != '\0' ? dir : "/tmp");
    return path + "/quillet-journal-" + std::to_string(static_cast<unsigned long long>(st.st_dev)) +
           "-" + std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool pending(const std::string& path, const struct stat* file) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return file == nullptr && errno != ENOENT && errno != ENAMETOOLONG;
    }
    return file == nullptr || trusted(st, file->st_uid);
}

Journal Journal::write(const std::string& path, const Change& change, const Content& next,
                       int file, bool shared) {
    Fd owned;
    const int old = reading(file, owned);
    if (old < 0) {
        return {};  // the old bytes cannot be read back: no journal can hold them
    }
    const Record record = record_of(change, old);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                 0600));
    if (!fd.valid()) {
        // ENAMETOOLONG: the file's name leaves no room for the journal's.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG ||
            no_room(errno) || (shared && errno == EEXIST)) {
            return {};
        }
        throw cannot("write", path, errno);
    }
    bool written = false;
    try {
        written = write_content(fd.get(), record, next,
                                Content(old, "passwd file", change.old_size)) &&
                  sync_directory(path, fd.get()) && fd.close();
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

Recovery recover(int fd, const std::string& what, const std::string& path, bool shared) {
    Fd j(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!j.valid()) {
        if (errno == ENOENT || errno == ENAMETOOLONG) {  // none, or none can be made
            return Recovery::none;
        }
        if (shared) {
            return Recovery::untrusted;
        }
        throw cannot("read", path, errno);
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
        remove(path, fd);
        return Recovery::discarded;
    }
    const Change& c = record->change;
    auto fail = [&](int err) {
        return Failure("Could not recover " + what + " from journal " + path + ": " +
                       error_text(err));
    };
    Fd owned;
    const int current = reading(fd, owned);
    if (current < 0) {
        throw fail(errno);
    }
    if (!fits(*record, current, fs, j.get(), what, path)) {
        remove(path, fd);
        return Recovery::unfit;
    }
    try {
        write_change(fd, what, c,
                     Content(j.get(), "journal " + path, c.new_size, HEADER_SIZE - c.offset));
    } catch (const IoFailure& failure) {
        throw fail(failure.error());
    }
    if (::fsync(fd) != 0) {
        throw fail(errno);
    }
    remove(path, fd);
    return Recovery::applied;
}

}  // namespace quillet::journal
