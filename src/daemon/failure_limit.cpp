/*
 * Counts each user's failures in the current minute. reached() and failed() take the same steps
 * under the mutex: to_minute() drops the counts of another minute, then cells() finds the user's
 * counter in each row.
 */
#include "daemon/failure_limit.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace quillet {

FailureLimit::FailureLimit(unsigned limit)
    : limit_(limit), key_(static_cast<unsigned char*>(sodium_malloc(crypto_shorthash_KEYBYTES))) {
    if (key_ == nullptr) {
        throw std::bad_alloc();
    }
    randombytes_buf(key_, crypto_shorthash_KEYBYTES);
    // Only after the key is filled: from here on a write to it ends the program.
    sodium_mprotect_readonly(key_);
}

FailureLimit::~FailureLimit() {
    sodium_free(key_);
}

FailureLimit::Cells FailureLimit::cells(std::string_view user) {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(user.data()), user.size(), key_);
    std::uint64_t h = 0;
    std::memcpy(&h, out, sizeof h);
    Cells c{};
    // Each row takes the lowest 16 bits and the division brings down the next 16, so four rows use
    // up all 64 bits. A larger DEPTH or WIDTH would need a longer hash.
    for (std::size_t row = 0; row < DEPTH; ++row) {
        c[row] = &table_[row][h % WIDTH];
        h /= WIDTH;
    }
    return c;
}

std::uint16_t FailureLimit::lowest(const Cells& c) {
    std::uint16_t low = *c[0];
    for (const std::uint16_t* p : c) {
        low = std::min(low, *p);
    }
    return low;
}

void FailureLimit::to_minute(Clock::time_point now) {
    const long long minute =
        std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch()).count();
    if (minute != minute_) {
        for (auto& row : table_) {
            row.fill(0);
        }
        minute_ = minute;
    }
}

bool FailureLimit::reached(std::string_view user, Clock::time_point now) {
    const std::lock_guard<std::mutex> hold(mutex_);
    to_minute(now);
    return lowest(cells(user)) >= limit_;
}

void FailureLimit::failed(std::string_view user, Clock::time_point now) {
    const std::lock_guard<std::mutex> hold(mutex_);
    to_minute(now);
    const Cells c = cells(user);
    const std::uint16_t low = lowest(c);
    // One more would wrap to 0 and lift the limit, so a full count stays.
    if (low == UINT16_MAX) {
        return;
    }
    // Counters 3, 5, 3, 4 become 4, 5, 4, 4.
    for (std::uint16_t* p : c) {
        if (*p == low) {
            ++*p;  // the conservative update: only the lowest rise
        }
    }
}

}  // namespace quillet
