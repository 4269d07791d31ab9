/*
 * Makes, recognises and checks password hashes through libcrypt, with a table that gives each
 * method its prefix, cost range and password limit. A new hash starts as a setting (method, cost
 * and random salt), which is then run with the key; the DES method takes its salt and hash from
 * helpers outside this code instead. Checking a password passes the stored hash itself as the
 * setting and compares the results. Many keys can be hashed at once by threads that draw indexes
 * from a shared counter. Failures are thrown as Failure, and the first one thrown in a thread
 * reaches the caller after all threads have ended.
 */
#include "hash.hpp"

#include <crypt.h>
#include <string.h>
#include <sys/random.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "console.hpp"
#include "entry.hpp"
#include "failure.hpp"
#include "secrets.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// The rows must stand in the order of the Method enumerators, since info() uses the enumerator's
// value as the index. A max_cost of 0 marks a method that takes no cost.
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

// libcrypt's work area holds the key and material derived from it: kept out
// of swap where the system allows, wiped after use.
struct CryptArea {
    // Zeroed because libcrypt expects a cleared crypt_data on first use.
    crypt_data data{};
    CryptArea() { lock_in_memory(&data, sizeof data); }
    ~CryptArea() { explicit_bzero(&data, sizeof data); }
};

// getrandom may return fewer bytes than asked for or be interrupted by a signal, so this loops
// until the buffer is full; any error but EINTR throws.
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

// An `err` of 0 means that libcrypt gave a result but it failed the checks in hash_with.
[[noreturn]] void cannot_encrypt(int err) {
    throw Failure("Could not encrypt the password: "s +
                  (err != 0 ? error_text(err) : "unexpected result"));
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
    // from_chars stops at the first character that is not a digit, so "12x" is caught by `stop !=
    // end`, and a number too big for the type by `err`. For bcrypt, "31" passes and "32" does not.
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
    const MethodInfo& m = info(choice.method);
    // Cost 0 means that none was chosen: bcrypt gets the default set here, while for the others
    // crypt_gensalt_rn takes 0 as its own default.
    const unsigned long cost =
        choice.cost == 0 && choice.method == Method::bcrypt ? BCRYPT_DEFAULT_COST : choice.cost;
    std::array<char, RANDOM_BYTES> bytes{};
    random_bytes(bytes.data(), bytes.size());
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> out{};
    // Cleared so that a failure that sets no errno is reported as "refused", not with the text of
    // an older error.
    errno = 0;
    const char* setting =
        crypt_gensalt_rn(m.prefix, cost, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                         static_cast<int>(out.size()));
    explicit_bzero(bytes.data(), bytes.size());
    if (setting == nullptr) {
        int err = errno;
        throw Failure("Could not make a salt for "s + m.name + ": " +
                      (err != 0 ? error_text(err) : "refused"));
    }
    return setting;
}

std::string hash_with(Method method, const char* key, const std::string& setting) {
    if (method == Method::des) {
        return hash_password(key, setting);
    }
    auto area = std::make_unique<CryptArea>();
    errno = 0;
    // `cpw` points into the area, so the hash must be copied into the returned string before the
    // area is wiped and freed.
    const char* cpw = crypt_rn(key, setting.c_str(), &area->data, sizeof area->data);
    if (cpw == nullptr) {
        cannot_encrypt(errno);
    }
    const int check = crypt_checksalt(cpw);
    // The result must carry the prefix of the method asked for. LEGACY is accepted as well as OK,
    // because libcrypt may rate a method that still works, such as md5, as legacy.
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
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has. The fallback may report 0 when the number is unknown, hence the minimum of 1.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

void for_each_index(std::size_t count, unsigned threads,
                    const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex first_mutex;
    std::exception_ptr first;
    auto work = [&] {
        // `next++` hands each index to one thread only. After a failure no new job starts, but
        // jobs already running finish.
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                job(i);
            } catch (...) {
                // An exception that left a helper thread would end the process, so it is kept
                // here; later ones are dropped.
                std::lock_guard lock(first_mutex);
                if (!first) {
                    first = std::current_exception();
                }
                failed = true;
            }
        }
    };
    if (threads == 0) {
        threads = processors();
    }
    // The calling thread works too: 8 threads for 3 jobs become 3, of which 2 are helpers. With a
    // count of 0 no helper starts and work() returns at once.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t) {
            helpers.emplace_back(work);
        }
    } catch (...) {
        // Fewer threads than asked for: the ones that started share the work.
    }
    work();
    // The helpers use this function's locals by reference, so all must be joined before it returns
    // or throws. After that `first` can be read without the lock.
    for (std::thread& h : helpers) {
        h.join();
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

std::vector<std::string> hash_all(const HashChoice& choice, const std::vector<const char*>& keys,
                                  unsigned threads, std::atomic<std::size_t>* done) {
    // Sized beforehand so that each job writes only its own element, without a lock, and the
    // hashes keep the order of the keys.
    std::vector<std::string> hashes(keys.size());
    for_each_index(keys.size(), threads, [&](std::size_t i) {
        hashes[i] = new_hash(choice, keys[i]);
        if (done != nullptr) {
            ++*done;
        }
    });
    return hashes;
}

// Returns the reason the password cannot be used, or an empty string when it can. A size equal to
// the limit is accepted.
std::string refusal(Method method, const char* password, std::size_t size) {
    const MethodInfo& m = info(method);
    if (size > m.limit) {
        return "Password too long: "s + m.name + " takes at most " + std::to_string(m.limit) +
               " bytes.";
    }
    // libcrypt reads the key as a C string, so whatever followed a NUL would not count.
    if (std::memchr(password, '\0', size) != nullptr) {
        return "Password holds a NUL byte, which "s + m.name + " cannot take.";
    }
    return {};
}

Method method_of(std::string_view stored) {
    // A DES hash is known by its shape, not by a prefix, so the loop below leaves that method out.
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
    // Anything not recognised counts as sha512, so a result of sha512 does not prove that `stored`
    // is such a hash.
    return Method::sha512;
}

bool matches(const char* key, const std::string& stored) {
    auto area = std::make_unique<CryptArea>();
    // The method, cost and salt are read from the front of `stored`, so the same key gives the
    // same string again.
    const char* cpw = crypt_rn(key, stored.c_str(), &area->data, sizeof area->data);
    if (cpw == nullptr || stored.empty() || stored[0] == '*' || stored[0] == '!') {
        return false;
    }
    const std::size_t n = std::strlen(cpw);
    if (n != stored.size()) {
        return false;  // the length of a hash is no secret; its bytes are
    }
    // Differences are gathered over all bytes with no early exit, so the time taken does not show
    // where the first mismatch lies.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        diff |= static_cast<unsigned char>(cpw[i] ^ stored[i]);
    }
    return diff == 0;
}

}  // namespace quillet
