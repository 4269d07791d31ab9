#include "password/hash_all.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "password/crypt_area.hpp"
#include "password/hash.hpp"
#include "password/memory_room.hpp"

namespace quillet {
namespace {

// Memory left free, when threads are counted, for everything else the run
// does at the same time.
constexpr std::size_t SPARE_MEMORY = std::size_t{16} << 20;

// At most how many threads may hash at once when each hash takes `each`
// bytes, so that all of them fit into the memory the process may take.
unsigned threads_that_fit(std::size_t each, unsigned threads) {
    if (each == 0 || threads <= 1) {
        return threads;
    }
    const MemoryRoom room = memory_room();
    // fit(free, first, more): 1 + how many of `more` fit after `first`.
    auto fit = [](std::size_t free, std::size_t first, std::size_t more) -> std::size_t {
        if (free == SIZE_MAX) {
            return SIZE_MAX;
        }
        free = free > SPARE_MEMORY + first ? free - SPARE_MEMORY - first : 0;
        return 1 + free / more;
    };
    std::size_t n = std::min(fit(room.physical, each, each),
                             fit(room.address_space, each, each + thread_address_space()));
    return static_cast<unsigned>(std::min<std::size_t>(threads, n));
}

// The random bytes of one thread's salts, RANDOM_BYTES for each, drawn from
// the system SALTS_PER_DRAW salts at a time: the threads draw side by side,
// and a batch costs one call for that many salts, not one for each.
class alignas(64) SaltBytes {
public:
    const char* next() {
        if (used_ == bytes_.size()) {
            random_bytes(bytes_.data(), bytes_.size());
            used_ = 0;
        }
        const char* salt = bytes_.data() + used_;
        used_ += RANDOM_BYTES;
        return salt;
    }

private:
    static constexpr std::size_t SALTS_PER_DRAW = 64;
    std::array<char, SALTS_PER_DRAW * RANDOM_BYTES> bytes_{};
    std::size_t used_ = bytes_.size();
};

// The next jobs a thread takes: [the result, end). Each thread takes a run
// of neighbouring jobs, so that threads seldom write to the same cache line
// (the hashes of neighbouring jobs lie side by side) and seldom meet at
// `next`; the runs shrink to one job as the jobs run out, so that all end
// about together even when each job is slow. An empty run once all are taken.
std::size_t take(std::atomic<std::size_t>& next, std::size_t count, unsigned threads,
                 std::size_t& end) {
    constexpr std::size_t RUN_MOST = 16;
    std::size_t first = next.load(std::memory_order_relaxed);
    std::size_t run = 0;
    do {
        if (first >= count) {
            end = first;
            return first;
        }
        run = std::clamp<std::size_t>((count - first) / (std::size_t{8} * threads), 1, RUN_MOST);
    } while (!next.compare_exchange_weak(first, first + run));
    end = first + run;
    return first;
}

}  // namespace

unsigned processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

void for_each_index(std::size_t count, unsigned threads,
                    const std::function<void(std::size_t, unsigned)>& job) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex first_mutex;
    std::exception_ptr first;
    threads = workers(count, threads);
    auto work = [&](unsigned worker) {
        std::size_t end = 0;
        for (std::size_t i = take(next, count, threads, end); i < end && !failed;
             i = take(next, count, threads, end)) {
            try {
                for (; i < end && !failed; ++i) {
                    job(i, worker);
                }
            } catch (...) {
                std::lock_guard lock(first_mutex);
                if (!first) {
                    first = std::current_exception();
                }
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t) {
            helpers.emplace_back(work, t);
        }
    } catch (...) {
        // Fewer threads than asked for: the ones that started share the work.
    }
    work(0);
    for (std::thread& h : helpers) {
        h.join();
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

unsigned workers(std::size_t count, unsigned threads) {
    if (threads == 0) {
        threads = processors();
    }
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, count)));
}

std::vector<std::string> hash_all(const HashChoice& choice, const std::vector<const char*>& keys,
                                  unsigned threads, std::atomic<std::size_t>* done) {
    std::vector<std::string> hashes(keys.size());
    if (keys.empty()) {
        return hashes;
    }
    // What a hash takes depends on the method and cost only, not on the salt.
    const std::array<char, RANDOM_BYTES> no_salt{};
    threads = threads_that_fit(hash_memory(setting_from(choice, no_salt.data())),
                               workers(keys.size(), threads));
    CryptAreas areas(threads);  // one per thread, wiped when all have ended
    std::vector<SaltBytes> salts(threads);
    for_each_index(keys.size(), threads, [&](std::size_t i, unsigned worker) {
        hashes[i] = hash_with(choice.method, keys[i], setting_from(choice, salts[worker].next()),
                              areas, worker);
        if (done != nullptr) {
            ++*done;
        }
    });
    return hashes;
}

std::vector<std::string> hash_each(const std::vector<const char*>& keys,
                                   const std::vector<HashChoice>& choices,
                                   std::atomic<std::size_t>* done) {
    auto same = [&](const HashChoice& c) {
        return c.method == choices[0].method && c.cost == choices[0].cost;
    };
    if (!keys.empty() && std::all_of(choices.begin(), choices.end(), same)) {
        return hash_all(choices[0], keys, 0, done);  // one group: no sorting out
    }
    std::map<std::pair<Method, unsigned long>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        groups[{choices[i].method, choices[i].cost}].push_back(i);
    }
    std::vector<std::string> hashes(keys.size());
    for (const auto& [choice, at] : groups) {
        std::vector<const char*> some;
        some.reserve(at.size());
        for (std::size_t i : at) {
            some.push_back(keys[i]);
        }
        std::vector<std::string> made = hash_all({choice.first, choice.second}, some, 0, done);
        for (std::size_t k = 0; k < at.size(); ++k) {
            hashes[at[k]] = std::move(made[k]);
        }
    }
    return hashes;
}

}  // namespace quillet
