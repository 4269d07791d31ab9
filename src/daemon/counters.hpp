// The daemon's counters, and their plain text form (GET /metrics): one
// "name value" line each, then one "entries{path="PATH"} N" and one
// "reloads{path="PATH"} N" line for each site.
//
//   requests N       requests answered on a site's path
//   allowed N        answered 204, the password right
//   denied N         answered 401
//   malformed N      answered 400
//   busy N           answered 503, the queue of checks full
//   cache_hits N     right passwords let in from the cache
//   hashes N         passwords hashed
//   cached N         digests in the cache now
//
// Every member may be changed from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet {

class Site;

struct Counters {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> allowed{0};
    std::atomic<std::uint64_t> denied{0};
    std::atomic<std::uint64_t> malformed{0};
    std::atomic<std::uint64_t> busy{0};
    std::atomic<std::uint64_t> cache_hits{0};
    std::atomic<std::uint64_t> hashes{0};
};

inline void count_up(std::atomic<std::uint64_t>& c) {
    c.fetch_add(1, std::memory_order_relaxed);
}

std::string counters_text(const Counters& c, std::size_t cached, const std::vector<Site*>& sites);

}  // namespace quillet
