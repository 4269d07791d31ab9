#include "memory_room.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "fd.hpp"

namespace quillet {
namespace {

constexpr std::size_t NO_LIMIT = SIZE_MAX;

// The number at the start of `text`, or NO_LIMIT when there is none.
std::size_t number_in(const std::string& text) {
    try {
        std::size_t used = 0;
        unsigned long long n = std::stoull(text, &used);
        return used > 0 ? static_cast<std::size_t>(n) : NO_LIMIT;
    } catch (...) {
        return NO_LIMIT;
    }
}

// The start of the file at `path` (what one read gives, at most 4 KiB), or
// "" when it cannot be read.
std::string head_of(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::array<char, 4096> buffer{};
    ssize_t n = -1;
    while (fd.valid() && (n = ::read(fd.get(), buffer.data(), buffer.size())) < 0 &&
           errno == EINTR) {
    }
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string first_line(const std::string& path) {
    std::string text = head_of(path);
    return text.substr(0, text.find('\n'));
}

// What the process maps now, in bytes (the first field of statm, in pages).
std::size_t mapped_now() {
    std::size_t pages = number_in(first_line("/proc/self/statm"));
    long page = ::sysconf(_SC_PAGESIZE);
    return pages == NO_LIMIT || page <= 0 ? 0 : pages * static_cast<std::size_t>(page);
}

// MemAvailable from /proc/meminfo, in bytes.
std::size_t available_memory() {
    const std::string text = head_of("/proc/meminfo");
    const std::string key = "\nMemAvailable:";
    std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return NO_LIMIT;
    }
    std::size_t kib = number_in(text.substr(at + key.size()));
    return kib == NO_LIMIT ? NO_LIMIT : kib * 1024;
}

// memory.max less memory.current of the process's control group (version 2).
std::size_t group_room() {
    std::string line = first_line("/proc/self/cgroup");
    if (!line.starts_with("0::/")) {
        return NO_LIMIT;
    }
    const std::string dir = "/sys/fs/cgroup" + line.substr(3);
    std::size_t most = number_in(first_line(dir + "/memory.max"));  // "max": none
    std::size_t used = number_in(first_line(dir + "/memory.current"));
    if (most == NO_LIMIT || used == NO_LIMIT) {
        return NO_LIMIT;
    }
    return most > used ? most - used : 0;
}

}  // namespace

MemoryRoom memory_room() {
    MemoryRoom room{NO_LIMIT, std::min(available_memory(), group_room())};
    rlimit as{};
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        std::size_t used = mapped_now();
        room.address_space = as.rlim_cur > used ? static_cast<std::size_t>(as.rlim_cur) - used : 0;
    }
    return room;
}

std::size_t thread_address_space() {
    std::size_t stack = std::size_t{8} << 20;
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) == 0) {
        (void)::pthread_attr_getstacksize(&attr, &stack);
        ::pthread_attr_destroy(&attr);
    }
    // A malloc arena reserves twice the largest mmap threshold: 64 MiB on
    // 64-bit systems.
    constexpr std::size_t ARENA = std::size_t{2} * 4 * 1024 * 1024 * sizeof(long);
    return stack + ARENA;
}

}  // namespace quillet
