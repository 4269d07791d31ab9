// The cache of successful checks: a password once found right for a stored
// hash is let in again without hashing, until its time to live has passed.
//
// What is kept is no password but a digest: libsodium's keyed BLAKE2b
// (crypto_generichash) of the user's name, the password and the stored hash,
// each preceded by its length in 8 bytes, under a key of random bytes made
// when the cache is, kept in locked memory that is read-only but while the
// key is made (sodium_malloc). A new password, a rehash, a lock or a delete
// changes the stored hash, so its old digests are never asked for again;
// they leave as the least recently used, or when their time is up. Only a
// right password is ever added: a wrong one must pay the hash every time.
// Digests are compared with sodium_memcmp.
//
// Calling sequence (sodium_init() first):
//   CheckCache cache(capacity, ttl);
//   const Digest d = cache.digest(user, password, hash);
//   if (cache.hit(d, now)) ... else if (right) cache.add(d, now);
// Every member may be called from any thread. Construction throws
// std::bad_alloc when the key's memory cannot be had; nothing else throws
// but for want of memory in add().
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace quillet {

using Digest = std::array<unsigned char, 32>;
using Clock = std::chrono::steady_clock;

class CheckCache {
public:
    // Holds at most `capacity` digests, each for `ttl`; capacity 0 keeps none.
    CheckCache(std::size_t capacity, std::chrono::seconds ttl);
    CheckCache(const CheckCache&) = delete;
    CheckCache& operator=(const CheckCache&) = delete;
    ~CheckCache();

    Digest digest(std::string_view user, std::string_view password, std::string_view hash) const;

    // Whether `d` was added less than the time to live before `now`; one
    // whose time is up is removed. A hit makes it the most recently used.
    bool hit(const Digest& d, Clock::time_point now);
    // Keeps `d` from `now` on; the least recently used goes when it is full.
    void add(const Digest& d, Clock::time_point now);

    std::size_t size() const;

private:
    struct Kept {
        Digest digest;
        Clock::time_point added;
    };
    using Order = std::list<Kept>;  // most recently used first

    unsigned char* key_;  // crypto_generichash_KEYBYTES, sodium_malloc
    std::size_t capacity_;
    std::chrono::seconds ttl_;
    mutable std::mutex mutex_;
    Order order_;
    std::unordered_map<std::uint64_t, Order::iterator> where_;  // by the first 8 bytes
};

}  // namespace quillet
