// The answer buffer of the password dialogue.
#include <gtest/gtest.h>

#include <string>

#include "password/console.hpp"

namespace quillet {
namespace {

TEST(Answer, KeepsAtMostEightCharactersWhateverIsPushed) {
    Answer a;
    const std::string typed = "abcdefghijklmnopqrstuvwxyz";
    for (char c : typed) {
        a.push_back(c);
    }
    EXPECT_TRUE(a.full());
    EXPECT_EQ(a.size(), ANSWER_LIMIT);
    EXPECT_EQ(std::string(a.c_str()), typed.substr(0, ANSWER_LIMIT));
}

}  // namespace
}  // namespace quillet
