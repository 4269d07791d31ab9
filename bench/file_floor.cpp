// The floors of a change to a password file, for bench/compare.sh: what any
// program that makes the change as safely must do, and no more.
//
//   file_floor in-place FILE OFFSET BYTES
//     Locks FILE, reads it once whole through a page-aligned buffer with a
//     CRC-32C of every read, writes a journal beside it (a header of 88
//     bytes, the new bytes, the old ones, a checksum), syncs the journal and
//     the directory, writes BYTES over the bytes at OFFSET, syncs FILE and
//     removes the journal: the syncs of a change of the same length in place.
//   file_floor rename FILE OFFSET CUT BYTES
//     Locks FILE, reads it once whole, makes an unnamed file in its directory
//     holding FILE with the CUT bytes at OFFSET replaced by BYTES (copied
//     with copy_file_range around them), syncs it, links it as
//     .NAME.floor-new, renames that over FILE and syncs the directory.
//
// FILE is a name in the working directory. Exits 1 with a message on any
// failure.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/page_buffer.hpp"
#include "file/crc32c.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "file_floor: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void put(int fd, std::string_view bytes, off_t at) {
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
        fail("pwrite");
    }
}

void sync_dir() {
    int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) {
        fail("directory");
    }
}

// Reads all of `fd` once, with a CRC-32C of each read; the file's size.
off_t read_whole(int fd) {
    const quillet::PageBuffer buffer = quillet::page_buffer();
    off_t size = 0;
    std::uint32_t crc = 0;
    for (ssize_t n; (n = ::read(fd, buffer.get(), quillet::BULK_SIZE)) != 0; size += n) {
        if (n < 0) {
            fail("read");
        }
        crc ^= quillet::crc32c(0, {buffer.get(), static_cast<std::size_t>(n)});
    }
    if (crc == 1) {
        std::fputc(' ', stderr);  // keeps the checksum from being left out
    }
    return size;
}

int locked(const char* file) {
    int fd = ::open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        fail("open");
    }
    return fd;
}

void in_place(const char* file, off_t at, std::string_view bytes) {
    int fd = locked(file);
    read_whole(fd);
    std::string old(bytes.size(), '\0');
    if (::pread(fd, old.data(), old.size(), at) != static_cast<ssize_t>(old.size())) {
        fail("pread");
    }
    const std::string journal = std::string(".") + file + ".floor-journal";
    int j = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (j < 0) {
        fail("journal");
    }
    const std::string header(88, 'h');
    put(j, header, 0);
    put(j, bytes, 88);
    put(j, old, 88 + static_cast<off_t>(bytes.size()));
    const std::uint32_t sum = quillet::crc32c(quillet::crc32c(0, header), bytes);
    put(j, {reinterpret_cast<const char*>(&sum), 4}, 88 + 2 * static_cast<off_t>(bytes.size()));
    if (::fsync(j) != 0 || ::close(j) != 0) {
        fail("journal sync");
    }
    sync_dir();
    put(fd, bytes, at);
    if (::fsync(fd) != 0 || ::unlink(journal.c_str()) != 0 || ::close(fd) != 0) {
        fail("sync");
    }
}

void copy(int from, off_t at, off_t n, int to, off_t& out) {
    while (n > 0) {
        ssize_t done = ::copy_file_range(from, &at, to, &out, static_cast<std::size_t>(n), 0);
        if (done <= 0) {
            fail("copy_file_range");
        }
        n -= done;
    }
}

void by_rename(const char* file, off_t at, off_t cut, std::string_view bytes) {
    int fd = locked(file);
    const off_t size = read_whole(fd);
    int made = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (made < 0) {
        fail("O_TMPFILE");
    }
    off_t out = 0;
    copy(fd, 0, at, made, out);
    put(made, bytes, out);
    out += static_cast<off_t>(bytes.size());
    copy(fd, at + cut, size - at - cut, made, out);
    const std::string self = "/proc/self/fd/" + std::to_string(made);
    const std::string named = std::string(".") + file + ".floor-new";
    if (::fsync(made) != 0 ||
        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0 ||
        ::rename(named.c_str(), file) != 0) {
        fail("rename");
    }
    sync_dir();
    if (::close(made) != 0 || ::close(fd) != 0) {
        fail("close");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "in-place" && argc == 5) {
        in_place(argv[2], std::atoll(argv[3]), argv[4]);
    } else if (mode == "rename" && argc == 6) {
        by_rename(argv[2], std::atoll(argv[3]), std::atoll(argv[4]), argv[5]);
    } else {
        std::fprintf(stderr,
                     "usage: file_floor in-place FILE OFFSET BYTES\n"
                     "       file_floor rename FILE OFFSET CUT BYTES\n");
        return 2;
    }
    return 0;
}
