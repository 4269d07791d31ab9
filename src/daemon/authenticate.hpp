// The answer to one request: its credentials decoded (basic_auth.hpp), the
// user's entry found in the site's index in service (passwd_index.hpp), the
// password let in from the cache of right ones (check_cache.hpp) or checked
// against the stored hash on the hashing pool (hash_pool.hpp).
//
// No credentials, another scheme, credentials too long, an unknown user, an
// empty name, a password with a NUL byte (no hash can hold it), a locked or
// empty stored hash: denied at once, without hashing. Every other password
// not in the cache is hashed, a wrong one every time. The password waits in
// a locked slot (secret_slots.hpp); with none free, or the queue full, the
// answer is busy.
//
// Calling sequence:
//   Authenticator a(cache, pool, slots, counters);   // cache may be nullptr
//   if (auto answer = a.check(site, header, count, wait, finish)) ... now ...
//   else ... wait() was called, and finish(answer) is called once after it,
//            on a pool thread ...
// Nothing here throws but for want of memory.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace quillet {

class CheckCache;
class HashPool;
class SecretSlots;
class Site;
struct Counters;

enum class Answer { allowed, denied, malformed, busy };

class Authenticator {
public:
    Authenticator(CheckCache* cache, HashPool& pool, SecretSlots& slots, Counters& counters)
        : cache_(cache), pool_(pool), slots_(slots), counters_(counters) {}

    // `header` is the first of the request's `count` Authorization headers.
    // `wait` is called when the answer is to come from a pool thread, before
    // that thread can start.
    std::optional<Answer> check(const Site& site, const char* header, std::size_t count,
                                const std::function<void()>& wait,
                                std::function<void(Answer)> finish);

private:
    CheckCache* cache_;
    HashPool& pool_;
    SecretSlots& slots_;
    Counters& counters_;
};

}  // namespace quillet
