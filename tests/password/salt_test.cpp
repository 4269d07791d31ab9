// The salt alphabet, the des salt and hash, and the entry line.
#include "lines/entry_line.hpp"
#include "password/hash.hpp"
#include "password/methods.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace quillet {
namespace {

struct To64Case {
    std::int32_t v;
    // May be zero or negative; then nothing is written and the expected text is empty.
    int n;
    std::string out;
};

class To64 : public ::testing::TestWithParam<To64Case> {};

TEST_P(To64, WritesSixBitsPerCharacterLowFirst) {
    char s[8];
    // "#" is not in the salt alphabet, so any byte written past the n characters shows up in the
    // comparison.
    std::memset(s, '#', sizeof s);
    to64(s, GetParam().v, GetParam().n);
    std::string expected = GetParam().out + std::string(8 - GetParam().out.size(), '#');
    EXPECT_EQ(std::string(s, 8), expected);  // exactly n characters, no terminator
}

// 346 is 5 * 64 + 26: the low six bits, 26, give "O" and come first, then 5 gives "3". Bits beyond
// n characters are dropped, so 4096 in two characters is "..". Negative values go by their bit
// pattern: -1 is all ones, hence "zzz".
INSTANTIATE_TEST_SUITE_P(Cases, To64,
                         ::testing::Values(To64Case{64, 2, "./"}, To64Case{4095, 2, "zz"},
                                           To64Case{4096, 2, ".."}, To64Case{-1, 3, "zzz"},
                                           To64Case{0, 2, ".."}, To64Case{346, 2, "O3"},
                                           To64Case{-64, 3, ".zz"}, To64Case{37, 1, "Z"},
                                           To64Case{12345, 0, ""}, To64Case{12345, -1, ""}));

TEST(Itoa64, IsTheSaltAlphabetInOrder) {
    ASSERT_EQ(std::strlen(itoa64), 64U);
    // The indices checked are the ends of the alphabet and the places where digits, capitals and
    // small letters meet.
    EXPECT_EQ(itoa64[0], '.');
    EXPECT_EQ(itoa64[1], '/');
    EXPECT_EQ(itoa64[11], '9');
    EXPECT_EQ(itoa64[12], 'A');
    EXPECT_EQ(itoa64[38], 'a');
    EXPECT_EQ(itoa64[63], 'z');
}

bool in_alphabet(std::string_view s) {
    // An empty string passes, so both callers check the length as well.
    return s.find_first_not_of(itoa64) == std::string_view::npos;
}

TEST(DesSetting, GivesTwoAlphabetCharactersThatVary) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string salt = make_setting({Method::des, 0});
        ASSERT_EQ(salt.size(), 2U);
        EXPECT_TRUE(in_alphabet(salt)) << salt;
        seen.insert(salt);
    }
    EXPECT_GT(seen.size(), 150U);  // 200 draws of 4096 salts hardly ever repeat much
}

TEST(DesHash, IsLibcryptsTraditionalHash) {
    for (const char* key : {"", "secret", "12345678", "\x08\x03x"}) {
        std::string hash = hash_with(Method::des, key, "ab");
        crypt_data data{};
        ASSERT_EQ(hash, crypt_r(key, "ab", &data)) << key;
        // Two characters of salt and eleven of digest.
        EXPECT_EQ(hash.size(), 13U);
        EXPECT_EQ(hash.substr(0, 2), "ab");
        EXPECT_TRUE(in_alphabet(hash));
    }
}

TEST(EntryLine, IsNameColonHashLineEnd) {
    std::string hash = hash_with(Method::des, "secret", make_setting({Method::des, 0}));
    std::string line = entry_line("alice", hash);
    ASSERT_EQ(line.size(), 5 + 1 + 13 + 1);
    EXPECT_EQ(line.substr(0, 6), "alice:");
    EXPECT_EQ(line.back(), '\n');
    // The hash starts after the six characters of "alice:". It is used as its own setting below,
    // so the salt need not be known.
    std::string found = line.substr(6, 13);
    crypt_data data{};
    EXPECT_EQ(found, crypt_r("secret", found.c_str(), &data));
}

}  // namespace
}  // namespace quillet
