// What one check of a stored hash costs, against the most that quillet
// makes: bcrypt at cost 16 and yescrypt at cost 11 (1 GiB). A file's reader
// (a web server) pays that cost for every request that names the user, asked
// by anyone, so a hash made elsewhere at a higher cost is refused by --batch
// --hashed and reported by --check.
//
// bcrypt's cost is its two digits (2^cost rounds). yescrypt's is read from
// its parameters, encoded as libcrypt encodes them: N (as log2 N), r, and
// when given p and the time factor t; one check goes through 128 * N * r
// bytes of memory 4/3 times at t = 0, 5/3 at 1 and t times beyond (the lanes
// p share the memory and cost no more), which is compared with cost 11's.
// Parameters that cannot be read are left alone (the library refuses them).
#pragma once

#include <string>
#include <string_view>

namespace quillet {

inline constexpr unsigned long BCRYPT_MOST_COST = 16;
inline constexpr unsigned long YESCRYPT_MOST_COST = 11;

// For a hash of the whole form (stored_hash.hpp), with or without a lock's
// '!' first: "" when a check costs no more than the most above, else why,
// "bcrypt cost C is above 16: each check costs K times as much as at 16" or
// "yescrypt cost P is above 11: each check costs K times as much as at 11"
// (P the parameters field; K a whole number, or below 10 rounded up to a
// tenth).
std::string too_costly(std::string_view hash);

}  // namespace quillet
