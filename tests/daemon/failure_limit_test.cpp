// The limit of failed checks a minute: a user is refused once the minute's
// failures reach the limit, others are not, and a new minute starts again
// from nothing; the table keeps its size under a flood of names and counts
// a name never below what it failed, and seldom above.
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <string>

#include "daemon/failure_limit.hpp"

namespace quillet {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class FailureLimitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    const Clock::time_point minute_start = Clock::time_point{} + minutes(1000);
};

TEST_F(FailureLimitTest, RefusesAUserForTheRestOfTheMinute) {
    FailureLimit limit(3);
    const Clock::time_point t = minute_start;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(limit.reached("alice", t + seconds(i))) << i;
        limit.failed("alice", t + seconds(i));
    }
    EXPECT_TRUE(limit.reached("alice", t + seconds(3)));
    EXPECT_TRUE(limit.reached("alice", t + seconds(59)));
    EXPECT_FALSE(limit.reached("bob", t + seconds(59)));
    EXPECT_FALSE(limit.reached("alicE", t + seconds(59)));
    EXPECT_FALSE(limit.reached("alice", t + seconds(60)));  // a new minute
    limit.failed("alice", t + seconds(61));
    limit.failed("alice", t + seconds(62));
    EXPECT_FALSE(limit.reached("alice", t + seconds(63)));
    limit.failed("alice", t + seconds(64));
    EXPECT_TRUE(limit.reached("alice", t + seconds(65)));
    // Another table has another key: the same names, other counters.
    FailureLimit other(1);
    EXPECT_FALSE(other.reached("alice", t));
}

TEST_F(FailureLimitTest, StaysExactEnoughUnderAFloodOfNames) {
    static_assert(FailureLimit::bytes() == FailureLimit::DEPTH * FailureLimit::WIDTH * 2);
    FailureLimit limit(10);
    const Clock::time_point t = minute_start;
    for (int i = 0; i < 200000; ++i) {
        limit.failed("random" + std::to_string(i), t);
    }
    for (int n = 0; n < 10; ++n) {
        limit.failed("guessed", t);
    }
    EXPECT_TRUE(limit.reached("guessed", t));
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        refused += limit.reached("innocent" + std::to_string(i), t) ? 1 : 0;
    }
    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(limit.reached("random7", t));
    EXPECT_FALSE(limit.reached("guessed", t + minutes(1)));
}

}  // namespace
}  // namespace quillet
