#include "memory_room.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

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

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// What the process maps now, in bytes (the first field of statm, in pages).
std::size_t mapped_now() {
    std::size_t pages = number_in(first_line("/proc/self/statm"));
    long page = ::sysconf(_SC_PAGESIZE);
    return pages == NO_LIMIT || page <= 0 ? 0 : pages * static_cast<std::size_t>(page);
}

// MemAvailable from /proc/meminfo, in bytes.
std::size_t available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::string value;
    while (in >> key >> value) {
        if (key == "MemAvailable:") {
            std::size_t kib = number_in(value);
            return kib == NO_LIMIT ? NO_LIMIT : kib * 1024;
        }
        in.ignore(SIZE_MAX, '\n');
    }
    return NO_LIMIT;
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
