#include "password/memory_room.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "base/fd.hpp"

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

// The limit less the use that the files `limit` and `used` give in the
// directory `base` + `path`, or in `base` itself when that has no `limit`
// (a container that sees its own group as the root).
std::size_t room_at(const std::string& base, const std::string& path, const char* limit,
                    const char* used) {
    std::string dir = base + path;
    std::size_t most = number_in(first_line(dir + "/" + limit));  // "max": none
    if (most == NO_LIMIT && first_line(dir + "/" + limit).empty()) {
        dir = base;
        most = number_in(first_line(dir + "/" + limit));
    }
    std::size_t now = number_in(first_line(dir + "/" + used));
    if (most == NO_LIMIT || now == NO_LIMIT) {
        return NO_LIMIT;
    }
    return most > now ? most - now : 0;
}

// The room under the memory limit of the process's control group: version
// 2's memory.max less memory.current, version 1's memory.limit_in_bytes
// less memory.usage_in_bytes.
std::size_t group_room() {
    const std::string text = head_of("/proc/self/cgroup");
    std::size_t room = NO_LIMIT;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // "ID:CONTROLLERS:PATH"
        std::size_t first = line.find(':');
        std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string path = line.substr(second + 1);
        if (line.starts_with("0::")) {
            room = std::min(room, room_at("/sys/fs/cgroup", path, "memory.max", "memory.current"));
        } else if (controllers.find(",memory,") != std::string::npos) {
            room = std::min(room, room_at("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                                          "memory.usage_in_bytes"));
        }
    }
    return room;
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
