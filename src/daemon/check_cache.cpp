/*
 * Keeps digests in a list ordered by use, with a map from each digest's first 8 bytes to its list
 * node. The two change together under one mutex, so every map entry points at a live node and
 * every node has its entry. Computing a digest takes no lock, as it reads only the key, which
 * stays unchanged after construction.
 */
#include "daemon/check_cache.hpp"

#include <sodium.h>

#include <cstring>
#include <new>

namespace quillet {
namespace {

std::uint64_t bucket_of(const Digest& d) {
    std::uint64_t b = 0;
    std::memcpy(&b, d.data(), sizeof b);
    return b;
}

// The length goes first, lowest byte first (300 as 2c 01 and six zeros), so that user "ab" with
// password "c" and user "a" with password "bc" feed different bytes to the hash.
void put_sized(crypto_generichash_state& state, std::string_view bytes) {
    unsigned char size[8];
    std::uint64_t n = bytes.size();
    for (unsigned char& b : size) {
        b = static_cast<unsigned char>(n & 0xff);
        n >>= 8;
    }
    crypto_generichash_update(&state, size, sizeof size);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
}

}  // namespace

CheckCache::CheckCache(std::size_t capacity, std::chrono::seconds ttl)
    : key_(static_cast<unsigned char*>(sodium_malloc(crypto_generichash_KEYBYTES))),
      capacity_(capacity),
      ttl_(ttl) {
    // The destructor does not run for a constructor that throws, but here there is no key to free.
    if (key_ == nullptr) {
        throw std::bad_alloc();
    }
    randombytes_buf(key_, crypto_generichash_KEYBYTES);
    sodium_mprotect_readonly(key_);
    where_.reserve(capacity_);
}

CheckCache::~CheckCache() {
    sodium_free(key_);
}

Digest CheckCache::digest(std::string_view user, std::string_view password,
                          std::string_view hash) const {
    crypto_generichash_state state;
    crypto_generichash_init(&state, key_, crypto_generichash_KEYBYTES, Digest{}.size());
    put_sized(state, user);
    put_sized(state, password);
    put_sized(state, hash);
    Digest d;
    crypto_generichash_final(&state, d.data(), d.size());
    // The state was fed the key and the password, so it is wiped before its stack space is reused.
    sodium_memzero(&state, sizeof state);
    return d;
}

bool CheckCache::hit(const Digest& d, Clock::time_point now) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = where_.find(bucket_of(d));
    // The map compares only 8 bytes, so the full 32 must match before this counts as a hit.
    if (found == where_.end() || sodium_memcmp(found->second->digest.data(), d.data(), d.size()) != 0) {
        return false;
    }
    // With a ttl of 10 seconds, an age of exactly 10 has expired. The list node goes first,
    // because its iterator is stored in the map entry.
    if (now - found->second->added >= ttl_) {
        order_.erase(found->second);
        where_.erase(found);
        return false;
    }
    // splice moves the node without invalidating its iterator, so the map needs no update.
    order_.splice(order_.begin(), order_, found->second);
    return true;
}

void CheckCache::add(const Digest& d, Clock::time_point now) {
    // Without this return, a capacity of 0 would equal the empty list's size below and back()
    // would be called on an empty list.
    if (capacity_ == 0) {
        return;
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::uint64_t bucket = bucket_of(d);
    if (const auto found = where_.find(bucket); found != where_.end()) {
        // The same digest again, or another with the same first 8 bytes:
        // either way the new one takes the place.
        found->second->digest = d;
        found->second->added = now;
        order_.splice(order_.begin(), order_, found->second);
        return;
    }
    if (order_.size() == capacity_) {
        // The map key is computed from the last node, so this must come before pop_back() destroys
        // it.
        where_.erase(bucket_of(order_.back().digest));
        order_.pop_back();
    }
    order_.push_front({d, now});
    where_.emplace(bucket, order_.begin());
}

std::size_t CheckCache::size() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return order_.size();
}

}  // namespace quillet
