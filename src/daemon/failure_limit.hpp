// The limit of failed checks a user may have in a minute (--max-failures):
// once a user's wrong passwords in the current minute reach the limit, the
// user is refused without hashing until the minute is over.
//
// The counts are kept in a table of fixed size, whatever the users: a
// count-min sketch of DEPTH rows of WIDTH 16-bit counters, each row indexed
// by its own bits of one keyed hash of the name (libsodium's SipHash,
// crypto_shorthash, its key random, made when the table is, in locked
// memory). A failure raises only the row's lowest counters (the
// conservative update), and a user's count is the lowest of its counters:
// never below the user's true count, and above it only when other names
// share every one of its counters. The whole table is cleared when a new
// minute begins (minutes counted on the steady clock), so a user has at
// most the limit's failures in each minute. No name is kept.
//
// Calling sequence (sodium_init() first):
//   FailureLimit limit(max_failures);           // 1 and more
//   if (limit.reached(user, now)) ... refuse, without hashing ...
//   else if (wrong) limit.failed(user, now);
// Every member may be called from any thread. Construction throws
// std::bad_alloc when the key's memory cannot be had; nothing else throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "daemon/check_cache.hpp"

namespace quillet {

class FailureLimit {
public:
    static constexpr std::size_t DEPTH = 4;
    static constexpr std::size_t WIDTH = 65536;  // 16 bits of the hash a row

    explicit FailureLimit(unsigned limit);
    FailureLimit(const FailureLimit&) = delete;
    FailureLimit& operator=(const FailureLimit&) = delete;
    ~FailureLimit();

    // Whether `user` has had the limit's failures in the minute of `now`.
    bool reached(std::string_view user, Clock::time_point now);
    // Counts one failure of `user` in the minute of `now`.
    void failed(std::string_view user, Clock::time_point now);

    // The table's size in bytes: the same whatever has been counted.
    static constexpr std::size_t bytes() { return sizeof(Table); }

private:
    using Table = std::array<std::array<std::uint16_t, WIDTH>, DEPTH>;
    using Cells = std::array<std::uint16_t*, DEPTH>;

    Cells cells(std::string_view user);
    void to_minute(Clock::time_point now);
    static std::uint16_t lowest(const Cells& c);

    unsigned limit_;
    unsigned char* key_;  // crypto_shorthash_KEYBYTES, sodium_malloc
    std::mutex mutex_;
    long long minute_ = -1;
    Table table_{};
};

}  // namespace quillet
