// Reading a stored hash's method, cost, lock and form.
#include "password/stored_hash.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "password/hash.hpp"

namespace quillet {
namespace {

TEST(StoredHash, ReadsWhatEveryMethodMakes) {
    struct Case {
        HashChoice choice;
        // Empty for des and md5, whose hashes carry no cost.
        std::optional<unsigned long> cost;
    };
    // Where 0 was asked for, the reader must give the cost in effect: 5000 for the sha methods, 5
    // for yescrypt.
    const Case cases[] = {
        {{Method::des, 0}, std::nullopt}, {{Method::md5, 0}, std::nullopt},
        {{Method::sha256, 0}, 5000},      {{Method::sha256, 1000}, 1000},
        {{Method::sha512, 0}, 5000},      {{Method::sha512, 7000}, 7000},
        {{Method::bcrypt, 4}, 4},         {{Method::bcrypt, 12}, 12},
        {{Method::yescrypt, 1}, 1},       {{Method::yescrypt, 2}, 2},
        {{Method::yescrypt, 0}, 5},       {{Method::yescrypt, 11}, 11},
    };
    for (const Case& c : cases) {
        // A cheap hash is enough for its form; yescrypt 11 is only a setting.
        const std::string hash = c.choice.method == Method::yescrypt && c.choice.cost > 5
                                     ? make_setting(c.choice) + "$"
                                     : new_hash(c.choice, "secret");
        // A "!" in front locks the entry but must leave method, cost and form readable, so both
        // rounds expect the same except for the lock.
        for (const bool lock : {false, true}) {
            const std::string stored = lock ? "!" + hash : hash;
            SCOPED_TRACE(stored);
            StoredHash read = read_stored_hash(stored);
            // Stops the test here if there is no method, since the next line reads the optional's
            // value.
            ASSERT_TRUE(read.method);
            EXPECT_EQ(*read.method, c.choice.method);
            EXPECT_EQ(read.cost, c.cost);
            EXPECT_EQ(read.locked, lock);
            // The yescrypt 11 entry ends in "$" with no digest after it, so only its method and
            // cost are checked.
            if (!hash.ends_with("$")) {
                EXPECT_TRUE(read.well_formed);
            }
        }
    }
}

TEST(StoredHash, TellsMalformedAndUnknownHashes) {
    struct Case {
        std::string stored;
        // A broken hash can still name its method: the prefix is enough, or for des the length of
        // 13.
        std::optional<Method> method;
        bool locked;
    };
    // The costs are low because these hashes only supply parts for the cases below.
    const std::string des = new_hash({Method::des, 0}, "x");
    const std::string md5 = new_hash({Method::md5, 0}, "x");
    const std::string sha = new_hash({Method::sha512, 1000}, "x");
    const std::string bcrypt = new_hash({Method::bcrypt, 4}, "x");
    const std::string yescrypt = new_hash({Method::yescrypt, 1}, "x");
    // Most rows spoil one thing in a real hash. The last 86 characters of sha are its digest; 43
    // is the length sha256 needs, so in the rounds=0 row only the cost is wrong. bcrypt.substr(7)
    // is what follows "$2b$04$", which lets the rows try a one-digit cost and 3 and 32, just
    // outside bcrypt's range of 4 to 31. The sha methods start at 1000 rounds, so 999 is one too
    // few.
    const Case cases[] = {
        {"", std::nullopt, false},
        {"*", std::nullopt, true},
        {"!", std::nullopt, true},
        {"*LK*", std::nullopt, true},
        {"plaintext", std::nullopt, false},
        {"$9$abc$def", std::nullopt, false},
        {des.substr(0, 12), std::nullopt, false},
        {des.substr(0, 12) + "-", Method::des, false},
        {std::string("ab\0defghijklm", 13), Method::des, false},
        {md5.substr(0, md5.size() - 1), Method::md5, false},
        {md5 + "x", Method::md5, false},
        {"$1$", Method::md5, false},
        {sha.substr(0, sha.size() - 1), Method::sha512, false},
        {"$6$rounds=$salt$" + sha.substr(sha.size() - 86), Method::sha512, false},
        {"$6$rounds=+5000$salt$" + sha.substr(sha.size() - 86), Method::sha512, false},
        {"$6$rounds=999$salt$" + sha.substr(sha.size() - 86), Method::sha512, false},
        {"$5$rounds=0$salt$" + sha.substr(sha.size() - 43), Method::sha256, false},
        {"$5$" + sha.substr(3), Method::sha256, false},
        {bcrypt.substr(0, bcrypt.size() - 1), Method::bcrypt, false},
        {"$2b$4$" + bcrypt.substr(7), Method::bcrypt, false},
        {"$2b$03$" + bcrypt.substr(7), Method::bcrypt, false},
        {"$2b$32$" + bcrypt.substr(7), Method::bcrypt, false},
        {"$2q$04$" + bcrypt.substr(7), std::nullopt, false},
        {"$2b", std::nullopt, false},
        {yescrypt.substr(0, yescrypt.size() - 1), Method::yescrypt, false},
        {"$y$$" + yescrypt.substr(yescrypt.find('$', 3) + 1), Method::yescrypt, false},
        {"!" + des.substr(0, 12) + "-", Method::des, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        StoredHash read = read_stored_hash(c.stored);
        EXPECT_EQ(read.method, c.method);
        EXPECT_EQ(read.locked, c.locked);
        // Holds for the bare locks and the empty field too, which have no hash to be well formed.
        EXPECT_FALSE(read.well_formed);
    }
}

TEST(StoredHash, KnowsTheCostsOfOtherWriters) {
    const std::string sha = new_hash({Method::sha512, 1000}, "x");
    // The digest was made with another salt and cost, so it fits no password under the new
    // beginning. That does not matter here, because reading a stored hash looks only at its form.
    const std::string hash86 = sha.substr(sha.size() - 86);
    EXPECT_EQ(read_stored_hash("$6$rounds=123456$salt$" + hash86).cost, 123456UL);
    EXPECT_TRUE(read_stored_hash("$6$rounds=123456$salt$" + hash86).well_formed);
    const std::string bcrypt = new_hash({Method::bcrypt, 4}, "x");
    for (const char* variant : {"$2a$", "$2y$"}) {
        // Position 4 is just after "$2b$", so the rest still begins with "04$" and the cost reads
        // as 4.
        StoredHash read = read_stored_hash(variant + bcrypt.substr(4));
        EXPECT_EQ(read.method, Method::bcrypt) << variant;
        EXPECT_EQ(read.cost, 4UL) << variant;
    }
    // yescrypt parameters that no cost of libcrypt's makes: the method, no cost.
    const std::string yescrypt = new_hash({Method::yescrypt, 1}, "x");
    // The search from position 3 finds the "$" that ends the parameters, so only those are
    // replaced; salt and digest stay.
    StoredHash odd = read_stored_hash("$y$jZZ" + yescrypt.substr(yescrypt.find('$', 3)));
    EXPECT_EQ(odd.method, Method::yescrypt);
    EXPECT_EQ(odd.cost, std::nullopt);
}

// The method as the answer rules take it (method_of, from the whole field:
// sha512's rules for anything else) and as read_stored_hash reads it (after
// a lock's "!"; none for anything else), side by side on the edges of each
// prefix.
TEST(StoredHash, MethodAsTheRulesAndTheReaderSeeIt) {
    struct Case {
        std::string stored;
        Method rules;
        std::optional<Method> read;
    };
    const std::string des = "abcdefghijklm";
    // Length decides for des. "!" and 13 letters are 14 characters, too many for the rules, but
    // the reader drops the lock and finds 13. "!" and 12 letters are 13, which the rules take as
    // des, while the reader is left with 12 and finds nothing. A "$" among the 13 rules des out, a
    // NUL does not. "$2x$" is bcrypt to the reader only. The rows with a NUL give their length, or
    // the text would end there.
    const Case cases[] = {
        {des, Method::des, Method::des},
        {"!" + des, Method::sha512, Method::des},
        {"!" + des.substr(1), Method::des, std::nullopt},
        {des.substr(1), Method::sha512, std::nullopt},
        {"abcdefghijkl$", Method::sha512, std::nullopt},
        {std::string("abcdefghijkl\0", 13), Method::des, Method::des},
        {"$1$", Method::md5, Method::md5},
        {"!$1$x", Method::sha512, Method::md5},
        {"$1", Method::sha512, std::nullopt},
        {"$5$", Method::sha256, Method::sha256},
        {"$6$", Method::sha512, Method::sha512},
        {"$7$", Method::sha512, std::nullopt},
        {"$y$", Method::yescrypt, Method::yescrypt},
        {"$Y$", Method::sha512, std::nullopt},
        {"$2b$", Method::bcrypt, Method::bcrypt},
        {"$2a$", Method::bcrypt, Method::bcrypt},
        {"$2y$", Method::bcrypt, Method::bcrypt},
        {"$2x$", Method::sha512, Method::bcrypt},
        {"$2$", Method::sha512, std::nullopt},
        {"$2b", Method::sha512, std::nullopt},
        {"$2c$", Method::sha512, std::nullopt},
        {std::string("$2\0$", 4), Method::sha512, std::nullopt},
        {"$2bb$", Method::sha512, std::nullopt},
        {"*", Method::sha512, std::nullopt},
        {"", Method::sha512, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(method_of(c.stored), c.rules);
        EXPECT_EQ(read_stored_hash(c.stored).method, c.read);
    }
}

}  // namespace
}  // namespace quillet
