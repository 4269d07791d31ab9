// The cache of right passwords: its digest keys on the user, the password
// and the stored hash, each with its length (so no shifting of bytes from
// one to the next gives the same key); a digest lives for its time to live;
// the least recently used goes first when the cache is full.
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/check_cache.hpp"

namespace quillet {
namespace {

using std::chrono::seconds;

class CheckCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(CheckCacheTest, KeysOnEachPartAndItsLength) {
    CheckCache cache(16, seconds(300));
    const std::vector<std::tuple<std::string, std::string, std::string>> keys{
        {"alice", "secret", "$6$x$h"},
        {"alice", "secret", "$6$x$H"},   // another hash: a rehash, a new password
        {"alice", "secret", "!$6$x$h"},  // locked
        {"alicE", "secret", "$6$x$h"},
        {"alice", "secreT", "$6$x$h"},
        {"alices", "ecret", "$6$x$h"},   // the same bytes, split elsewhere
        {"alice", "secret$", "6$x$h"},
        {"", "alicesecret", "$6$x$h"},
    };
    std::set<Digest> seen;
    for (const auto& [user, password, hash] : keys) {
        EXPECT_TRUE(seen.insert(cache.digest(user, password, hash)).second)
            << user << " " << password << " " << hash;
    }
    EXPECT_EQ(cache.digest("alice", "secret", "$6$x$h"), cache.digest("alice", "secret", "$6$x$h"));
    // Another cache has another key.
    CheckCache other(16, seconds(300));
    EXPECT_NE(cache.digest("alice", "secret", "$6$x$h"), other.digest("alice", "secret", "$6$x$h"));
}

TEST_F(CheckCacheTest, HitsOnlyWhatWasAddedWithinItsTime) {
    CheckCache cache(16, seconds(300));
    const Clock::time_point t0{};
    const Digest right = cache.digest("alice", "secret", "$6$x$h");
    const Digest wrong = cache.digest("alice", "wrong", "$6$x$h");
    EXPECT_FALSE(cache.hit(right, t0));
    cache.add(right, t0);
    EXPECT_TRUE(cache.hit(right, t0 + seconds(299)));
    EXPECT_FALSE(cache.hit(wrong, t0 + seconds(1)));
    // A hit does not extend the time: the digest goes 300 s after it was added.
    EXPECT_FALSE(cache.hit(right, t0 + seconds(300)));
    EXPECT_EQ(cache.size(), 0U);
    cache.add(right, t0 + seconds(400));
    EXPECT_TRUE(cache.hit(right, t0 + seconds(401)));
}

TEST_F(CheckCacheTest, DropsTheLeastRecentlyUsed) {
    CheckCache cache(3, seconds(300));
    const Clock::time_point t{};
    std::vector<Digest> d;
    for (int i = 0; i < 5; ++i) {
        d.push_back(cache.digest("user" + std::to_string(i), "pw", "hash"));
    }
    cache.add(d[0], t);
    cache.add(d[1], t);
    cache.add(d[2], t);
    EXPECT_TRUE(cache.hit(d[0], t));  // now d[1] is the least recently used
    cache.add(d[3], t);
    EXPECT_EQ(cache.size(), 3U);
    EXPECT_FALSE(cache.hit(d[1], t));
    EXPECT_TRUE(cache.hit(d[0], t));
    EXPECT_TRUE(cache.hit(d[2], t));
    EXPECT_TRUE(cache.hit(d[3], t));
    cache.add(d[3], t);  // again: no second place taken
    cache.add(d[4], t);
    EXPECT_EQ(cache.size(), 3U);
    EXPECT_FALSE(cache.hit(d[0], t));
}

}  // namespace
}  // namespace quillet
