#include "password/hash.hpp"

#include <crypt.h>
#include <string.h>
#include <sys/random.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "password/console.hpp"
#include "lines/entry.hpp"
#include "base/failure.hpp"
#include "password/memory_room.hpp"
#include "base/secrets.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

constexpr std::array<MethodInfo, 6> METHODS{{
    {Method::des, "des", "", 0, 0, ANSWER_LIMIT},
    {Method::md5, "md5", "$1$", 0, 0, LONG_ANSWER_LIMIT},
    {Method::sha256, "sha256", "$5$", 1000, 999999999, LONG_ANSWER_LIMIT},
    {Method::sha512, "sha512", "$6$", 1000, 999999999, LONG_ANSWER_LIMIT},
    {Method::bcrypt, "bcrypt", "$2b$", 4, 31, BCRYPT_LIMIT},
    {Method::yescrypt, "yescrypt", "$y$", 1, 11, LONG_ANSWER_LIMIT},
}};

// Random bytes for a setting: enough for every method's salt.
constexpr std::size_t RANDOM_BYTES = 16;

// Memory left free, when threads are counted, for everything else the run
// does at the same time.
constexpr std::size_t SPARE_MEMORY = std::size_t{16} << 20;

void random_bytes(char* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = getrandom(out, size, 0);
        if (n > 0) {
            out += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            throw Failure("Could not get a random salt: " + error_text(errno));
        }
    }
}

[[noreturn]] void cannot_encrypt(int err) {
    throw Failure("Could not encrypt the password: "s +
                  (err != 0 ? error_text(err) : "unexpected result"));
}

// The setting for `choice` made from RANDOM_BYTES random `bytes`.
std::string setting_from(const HashChoice& choice, const char* bytes) {
    if (choice.method == Method::des) {
        std::int32_t v = 0;
        std::memcpy(&v, bytes, sizeof v);
        std::string salt(2, '.');
        to64(salt.data(), v, 2);
        return salt;
    }
    const MethodInfo& m = info(choice.method);
    const unsigned long cost =
        choice.cost == 0 && choice.method == Method::bcrypt ? BCRYPT_DEFAULT_COST : choice.cost;
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> out{};
    errno = 0;
    const char* setting =
        crypt_gensalt_rn(m.prefix, cost, bytes, static_cast<int>(RANDOM_BYTES), out.data(),
                         static_cast<int>(out.size()));
    if (setting == nullptr) {
        int err = errno;
        throw Failure("Could not make a salt for "s + m.name + ": " +
                      (err != 0 ? error_text(err) : "refused"));
    }
    return setting;
}

// The value of one character of the crypt alphabet, or -1.
int value64(char c) {
    const char* at = std::strchr(itoa64, c);
    return c == '\0' || at == nullptr ? -1 : static_cast<int>(at - itoa64);
}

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

}  // namespace

const MethodInfo& info(Method method) {
    return METHODS.at(static_cast<std::size_t>(method));
}

Method method_named(std::string_view name) {
    for (const MethodInfo& m : METHODS) {
        if (name == m.name) {
            return m.method;
        }
    }
    throw Failure("Unknown hash method "s.append(name) +
                  ": use des, md5, sha256, sha512, bcrypt or yescrypt.");
}

unsigned long cost_for(Method method, std::string_view text) {
    const MethodInfo& m = info(method);
    const std::string given = "Cost "s.append(text);
    if (m.max_cost == 0) {
        throw Failure(given + " is not allowed for " + m.name +
                      ": use sha256, sha512, bcrypt or yescrypt.");
    }
    unsigned long cost = 0;
    const char* end = text.data() + text.size();
    auto [stop, err] = std::from_chars(text.data(), end, cost);
    if (text.empty() || text[0] == '-' || text[0] == '+' || err != std::errc{} || stop != end ||
        cost < m.min_cost || cost > m.max_cost) {
        throw Failure(given + " is out of range for " + m.name + ": use " +
                      std::to_string(m.min_cost) + " to " + std::to_string(m.max_cost) + ".");
    }
    return cost;
}

std::string make_setting(const HashChoice& choice) {
    if (choice.method == Method::des) {
        return make_salt();
    }
    std::array<char, RANDOM_BYTES> bytes{};
    random_bytes(bytes.data(), bytes.size());
    std::string setting = setting_from(choice, bytes.data());
    explicit_bzero(bytes.data(), bytes.size());
    return setting;
}

std::size_t hash_memory(std::string_view setting) {
    // "$y$", the flavour, log2 N, r - 1, each one character when below 48.
    if (!setting.starts_with("$y$") || setting.size() < 7) {
        return 0;
    }
    const int log2_n = value64(setting[4]) + 1;
    const int r = value64(setting[5]) + 1;
    if (log2_n < 1 || log2_n > 48 || r < 1 || r > 48) {
        return 0;
    }
    // 128 r < 2^13
    if (log2_n + 13 >= std::numeric_limits<std::size_t>::digits) {
        return SIZE_MAX;
    }
    return (std::size_t{128} * static_cast<unsigned>(r)) << log2_n;
}

std::string hash_with(Method method, const char* key, const std::string& setting) {
    CryptAreas area;
    return hash_with(method, key, setting, area[0]);
}

std::string hash_with(Method method, const char* key, const std::string& setting,
                      crypt_data& area) {
    if (method == Method::des) {
        return hash_password(key, setting, area);
    }
    errno = 0;
    const char* cpw = crypt_rn(key, setting.c_str(), &area, sizeof area);
    if (cpw == nullptr) {
        // yescrypt refuses a whole setting that it takes only when its
        // memory cannot be had, and says EINVAL for that too.
        if (method == Method::yescrypt && hash_memory(setting) > 0 &&
            crypt_checksalt(setting.c_str()) == CRYPT_SALT_OK) {
            throw std::bad_alloc();
        }
        cannot_encrypt(errno);
    }
    const int check = crypt_checksalt(cpw);
    if (std::strncmp(cpw, info(method).prefix, std::strlen(info(method).prefix)) != 0 ||
        (check != CRYPT_SALT_OK && check != CRYPT_SALT_METHOD_LEGACY)) {
        cannot_encrypt(0);
    }
    return cpw;
}

std::string new_hash(const HashChoice& choice, const char* key) {
    return hash_with(choice.method, key, make_setting(choice));
}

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
    auto work = [&](unsigned worker) {
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                job(i, worker);
            } catch (...) {
                std::lock_guard lock(first_mutex);
                if (!first) {
                    first = std::current_exception();
                }
                failed = true;
            }
        }
    };
    threads = workers(count, threads);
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

void for_each_index(std::size_t count, unsigned threads,
                    const std::function<void(std::size_t)>& job) {
    for_each_index(count, threads, [&job](std::size_t i, unsigned) { job(i); });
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
    // The random bytes of every salt, from one call.
    std::vector<char> random(keys.size() * RANDOM_BYTES);
    random_bytes(random.data(), random.size());
    auto setting = [&](std::size_t i) { return setting_from(choice, &random[i * RANDOM_BYTES]); };
    threads = threads_that_fit(hash_memory(setting(0)), workers(keys.size(), threads));
    CryptAreas areas(threads);  // one per thread, wiped when all have ended
    for_each_index(keys.size(), threads, [&](std::size_t i, unsigned worker) {
        hashes[i] = hash_with(choice.method, keys[i], setting(i), areas[worker]);
        if (done != nullptr) {
            ++*done;
        }
    });
    return hashes;
}

std::string refusal(Method method, const char* password, std::size_t size) {
    const MethodInfo& m = info(method);
    if (size > m.limit) {
        return "Password too long: "s + m.name + " takes at most " + std::to_string(m.limit) +
               " bytes.";
    }
    if (std::memchr(password, '\0', size) != nullptr) {
        return "Password holds a NUL byte, which "s + m.name + " cannot take.";
    }
    return {};
}

Method method_of(std::string_view stored) {
    if (stored.size() == 13 && stored.find('$') == std::string_view::npos) {
        return Method::des;
    }
    for (const MethodInfo& m : METHODS) {
        if (m.method != Method::des && stored.starts_with(m.prefix)) {
            return m.method;
        }
    }
    if (stored.starts_with("$2a$") || stored.starts_with("$2y$")) {
        return Method::bcrypt;
    }
    return Method::sha512;
}

bool matches(const char* key, const std::string& stored) {
    CryptAreas area;
    const char* cpw = crypt_rn(key, stored.c_str(), &area[0], sizeof area[0]);
    if (cpw == nullptr || stored.empty() || stored[0] == '*' || stored[0] == '!') {
        return false;
    }
    const std::size_t n = std::strlen(cpw);
    if (n != stored.size()) {
        return false;  // the length of a hash is no secret; its bytes are
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        diff |= static_cast<unsigned char>(cpw[i] ^ stored[i]);
    }
    return diff == 0;
}

}  // namespace quillet
