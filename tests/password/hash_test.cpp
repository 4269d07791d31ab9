// The hash methods: settings, checked hashes, costs, what each method takes,
// checking a password against a stored hash, hashing many keys at once.
#include "password/hash.hpp"
#include "password/hash_all.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/failure.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// What libcrypt's own crypt_r makes of `key` with the setting inside `hash`.
std::string libcrypt(const std::string& key, const std::string& hash) {
    // The data block must start zeroed, which the empty braces do. crypt_r writes its result into
    // this block, so the text is copied into the returned string before the block goes out of
    // scope.
    crypt_data data{};
    const char* r = crypt_r(key.c_str(), hash.c_str(), &data);
    // A null result becomes an empty string: building a std::string from null is undefined, while
    // an empty one simply compares unequal to the expected hash.
    return r == nullptr ? "" : r;
}

// The EachMethod tests run once for each entry, so a method left out here gets none of those
// checks.
const Method ALL[] = {Method::des,    Method::md5,    Method::sha256,
                      Method::sha512, Method::bcrypt, Method::yescrypt};

class EachMethod : public ::testing::TestWithParam<Method> {};

TEST_P(EachMethod, MakesHashesThatLibcryptVerifies) {
    const MethodInfo& m = info(GetParam());
    // The keys are picked for their edges: empty, plain, exactly the eight bytes des takes,
    // control bytes, and non-ASCII text. The last is 14 bytes in UTF-8; des hashes only the first
    // eight of them, here and in libcrypt alike, so the two still agree.
    for (const std::string key : {"", "secret", "12345678", "\x08\x03x", "ü-päss wörd"}) {
        // Cost 0 asks for the method's default, for instance 10 for bcrypt (see the Costs cases).
        std::string hash = new_hash({GetParam(), 0}, key.c_str());
        EXPECT_TRUE(hash.starts_with(m.prefix)) << hash;
        // A whole hash serves as its own setting: crypt_r takes method, cost and salt from its
        // start, and gives the same string back when the key is the right one.
        EXPECT_EQ(libcrypt(key, hash), hash) << m.name << " " << key;
        // The extra character goes in front because des ignores what follows the eighth byte:
        // "12345678x" would give the same hash as "12345678", but "x12345678" does not.
        EXPECT_NE(libcrypt("x" + key, hash), hash) << m.name << " " << key;
        EXPECT_TRUE(matches(key.c_str(), hash));
        EXPECT_EQ(method_of(hash), GetParam()) << hash;
    }
}

TEST_P(EachMethod, GivesEveryHashItsOwnSalt) {
    // The set keeps equal settings once. Prefix and cost are the same in each draw, so its size is
    // the number of different salts.
    std::set<std::string> settings;
    for (int i = 0; i < 50; ++i) {
        settings.insert(make_setting({GetParam(), 0}));
    }
    // des has 4096 salts, so 50 draws may repeat one or two.
    EXPECT_GE(settings.size(), GetParam() == Method::des ? 45U : 50U);
}

TEST_P(EachMethod, TakesPasswordsUpToItsLimit) {
    const MethodInfo& m = info(GetParam());
    std::string at_limit(m.limit, 'k');
    // An empty text from refusal means that the password is accepted; otherwise the text is the
    // message for the user.
    EXPECT_EQ(refusal(GetParam(), at_limit.c_str(), at_limit.size()), "");
    std::string over(m.limit + 1, 'k');
    EXPECT_EQ(
        refusal(GetParam(), over.c_str(), over.size()),
        "Password too long: "s + m.name + " takes at most " + std::to_string(m.limit) + " bytes.");
    // The explicit length keeps the bytes after the NUL, where the bare literal would end at "ab".
    // refusal gets the size for the same reason: counting up to the first NUL would give 2 and
    // hide it.
    std::string with_nul("ab\0cd", 5);
    EXPECT_EQ(refusal(GetParam(), with_nul.c_str(), with_nul.size()),
              "Password holds a NUL byte, which "s + m.name + " cannot take.");
    if (GetParam() != Method::des) {
        // The whole of a long password counts, up to the last byte.
        std::string hash = new_hash({GetParam(), 0}, at_limit.c_str());
        // Only the last byte differs, for bcrypt the 72nd. A hash that dropped it would match both
        // passwords.
        std::string other = at_limit;
        other.back() = 'x';
        EXPECT_FALSE(matches(other.c_str(), hash)) << m.name;
        EXPECT_TRUE(matches(at_limit.c_str(), hash)) << m.name;
    }
}

// The last argument names each test after its method. gtest wants these names distinct and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Methods, EachMethod, ::testing::ValuesIn(ALL),
                         [](const auto& p) { return std::string(quillet::info(p.param).name); });

// The des and bcrypt hashes leave out bytes past the 8th and the 72nd, so two longer passwords
// could share a hash; the limits let refusal turn such passwords away.
TEST(Limits, AreEightBytesForDesSeventyTwoForBcryptElse255) {
    EXPECT_EQ(info(Method::des).limit, 8U);
    EXPECT_EQ(info(Method::bcrypt).limit, 72U);
    for (Method m : {Method::md5, Method::sha256, Method::sha512, Method::yescrypt}) {
        EXPECT_EQ(info(m).limit, 255U) << info(m).name;
    }
}

struct CostCase {
    Method method;
    unsigned long cost;
    // Where a cost is spelled out, the text runs to the "$" after it, so that rounds=10000 cannot
    // pass for rounds=1000.
    std::string begins;
};

class Costs : public ::testing::TestWithParam<CostCase> {};

TEST_P(Costs, GoIntoTheSetting) {
    std::string hash = new_hash({GetParam().method, GetParam().cost}, "pw");
    EXPECT_TRUE(hash.starts_with(GetParam().begins)) << hash;
    // The right beginning is not enough: libcrypt must also accept the setting and come to the
    // same hash.
    EXPECT_EQ(libcrypt("pw", hash), hash);
}

// 5000 rounds is the sha methods' standard default, which a setting may leave unsaid, hence the
// bare "$6$". bcrypt writes its cost with two digits, so 4 becomes "04".
INSTANTIATE_TEST_SUITE_P(Settings, Costs,
                         ::testing::Values(CostCase{Method::sha256, 1000, "$5$rounds=1000$"},
                                           CostCase{Method::sha512, 1000, "$6$rounds=1000$"},
                                           CostCase{Method::sha512, 5000, "$6$"},
                                           CostCase{Method::sha512, 12345, "$6$rounds=12345$"},
                                           CostCase{Method::bcrypt, 0, "$2b$10$"},
                                           CostCase{Method::bcrypt, 4, "$2b$04$"},
                                           CostCase{Method::bcrypt, 6, "$2b$06$"},
                                           CostCase{Method::yescrypt, 1, "$y$j75$"},
                                           CostCase{Method::yescrypt, 5, "$y$j9T$"},
                                           CostCase{Method::yescrypt, 11, "$y$jFT$"}));

TEST(HashWith, RefusesAResultOfAnotherMethod) {
    // The message is checked as well as the type, which EXPECT_THROW alone would not do. The
    // setting is a valid md5 one, so libcrypt can hash with it; the refusal comes from comparing
    // the result with the method asked for.
    try {
        hash_with(Method::sha512, "pw", "$1$abcdefgh");
        // Reached only if nothing was thrown; without this line the test would pass when the hash
        // is accepted.
        ADD_FAILURE() << "accepted an md5 hash for sha512";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.what(), "Could not encrypt the password: unexpected result"s);
    }
}

struct MemoryCase {
    HashChoice choice;
    std::size_t mib;
};

class HashMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(HashMemory, IsReadFromTheSetting) {
    const std::string setting = make_setting(GetParam().choice);
    // The shift turns MiB into bytes: 16 << 20 is 16777216.
    EXPECT_EQ(hash_memory(setting), GetParam().mib << 20) << setting;
}

// yescrypt works in 128 * N * r bytes. Cost 5, which is also what 0 gives, has N 4096 and r 32, so
// 16 MiB; cost 11 has N 262144 and the same r, so 1024 MiB. The other methods count as 0.
INSTANTIATE_TEST_SUITE_P(
    Settings, HashMemory,
    ::testing::Values(MemoryCase{{Method::yescrypt, 1}, 1}, MemoryCase{{Method::yescrypt, 2}, 2},
                      MemoryCase{{Method::yescrypt, 3}, 4}, MemoryCase{{Method::yescrypt, 0}, 16},
                      MemoryCase{{Method::yescrypt, 11}, 1024}, MemoryCase{{Method::sha512, 0}, 0},
                      MemoryCase{{Method::bcrypt, 4}, 0}, MemoryCase{{Method::des, 0}, 0}));

TEST(HashMemory, OfASettingThatCannotBeReadIsNothing) {
    // The settings break off before or within the parameters, hold a "~", which is outside the
    // salt alphabet, or have "$y$" somewhere other than at the start. The result is 0 and not a
    // failure.
    for (const char* setting : {"$y$", "$y$j", "$y$j7", "$y$j~5$x", "$y$j7~$x", "$6$y$j75$"}) {
        EXPECT_EQ(hash_memory(setting), 0U) << setting;
    }
}

TEST(HashWith, RefusesASettingTheLibraryRejects) {
    // A "*" cannot stand in a salt, and a bare "$y$" has no parameters. Both must throw, so that
    // no caller stores a failed result as a hash.
    EXPECT_THROW(hash_with(Method::sha512, "pw", "$6$bad*salt"), Failure);
    EXPECT_THROW(hash_with(Method::yescrypt, "pw", "$y$"), Failure);
}

struct Stored {
    std::string hash;
    std::string key;
    bool right;
};

// gtest finds this function through the argument's type, so it has to stay in the namespace of
// Stored. Without it a failing case would be shown as raw bytes.
void PrintTo(const Stored& s, std::ostream* os) {
    *os << "[" << s.hash << "] [" << s.key << "]";
}

class Matches : public ::testing::TestWithParam<Stored> {};

TEST_P(Matches, OnlyTheRightKeyForAUsableHash) {
    EXPECT_EQ(matches(GetParam().key.c_str(), GetParam().hash), GetParam().right);
}

// Both constants come straight from libcrypt, so matches is tried on hashes that new_hash had no
// part in.
const std::string SHA = libcrypt("right", "$6$saltsalt");
const std::string DES = libcrypt("right", "ab");

// A key equal to the lock sign must not open a locked entry. A cut hash still works as a setting:
// "$6$saltsalt$" is 12 characters, so the first 20 keep the whole salt and 8 characters of digest.
// Only a comparison of the full strings turns it down, and the same goes for the hash with an "x"
// added.
INSTANTIATE_TEST_SUITE_P(
    Entries, Matches,
    ::testing::Values(Stored{SHA, "right", true}, Stored{SHA, "wrong", false},
                      Stored{SHA, "righ", false}, Stored{SHA, "", false},
                      Stored{DES, "right", true}, Stored{DES, "right-and-more", false},
                      Stored{DES, "wrong", false}, Stored{"*", "", false}, Stored{"*", "*", false},
                      Stored{"!", "", false}, Stored{"!", "!", false}, Stored{"", "", false},
                      Stored{"!" + SHA, "right", false}, Stored{"*" + DES, "right", false},
                      Stored{SHA.substr(0, 20), "right", false}, Stored{SHA + "x", "right", false},
                      Stored{"x" + SHA.substr(1), "right", false}));

TEST(MethodOf, ReadsThePrefixAndElseTakesTheLongRules) {
    EXPECT_EQ(method_of(DES), Method::des);
    // New bcrypt hashes begin with "$2b$", but stored ones with "$2a$" or "$2y$" belong to the
    // method too.
    EXPECT_EQ(method_of("$2a$05$abcdefghijklmnopqrstuuXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"),
              Method::bcrypt);
    EXPECT_EQ(method_of("$2y$05$abcdefghijklmnopqrstuuXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"),
              Method::bcrypt);
    // A lock or an empty field names no method. Falling back to sha512 gives the limit of 255
    // bytes and not the 8 of des.
    EXPECT_EQ(method_of("*"), Method::sha512);
    EXPECT_EQ(method_of("!"), Method::sha512);
    EXPECT_EQ(method_of(""), Method::sha512);
}

TEST(HashAll, HashesEveryKeyInOrderWithDistinctSalts) {
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) {
        keys.push_back("key" + std::to_string(i));
    }
    // The pointers borrow the text of keys, so keys must be filled before this loop and stay
    // unchanged: a later push_back could move the strings and leave the pointers dangling.
    std::vector<const char*> pointers;
    for (const std::string& k : keys) {
        pointers.push_back(k.c_str());
    }
    // One thread, a number that does not divide 200 evenly, no number given, and more threads than
    // keys.
    for (unsigned threads : {1U, 3U, 0U, 400U}) {
        std::vector<std::string> hashes = hash_all({Method::sha512, 1000}, pointers, threads);
        ASSERT_EQ(hashes.size(), keys.size());
        std::set<std::string> salts;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The keys all differ, so a hash stored at the wrong index fails here.
            EXPECT_EQ(libcrypt(keys[i], hashes[i]), hashes[i]) << threads << " " << i;
            // The cut at the last "$" drops the digest and leaves method, rounds and salt.
            salts.insert(hashes[i].substr(0, hashes[i].rfind('$')));
        }
        EXPECT_EQ(salts.size(), keys.size()) << threads;
    }
    // des has 4096 salts: 200 draws repeat about five of them.
    std::vector<std::string> hashes = hash_all({Method::des, 0}, pointers, 3);
    std::set<std::string> salts;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(libcrypt(keys[i], hashes[i]), hashes[i]) << i;
        // A des hash begins with its two salt characters and has no "$" to cut at.
        salts.insert(hashes[i].substr(0, 2));
    }
    // About 195 different salts are expected, so 180 leaves room for chance. Three threads that
    // drew the same sequence would give only about 67.
    EXPECT_GE(salts.size(), 180U);
}

TEST(ForEachIndex, RunsTheJobsOnAsManyThreadsAtOnce) {
    // Each of the first `threads` jobs waits until all of them have begun:
    // run one after the other, they would wait for ever (here: 10 s).
    for (unsigned threads : {2U, 4U, 8U}) {
        // Guards the counter, the flag and both sets, which the jobs change from several threads.
        std::mutex m;
        std::condition_variable cv;
        unsigned inside = 0;
        bool all_met = true;
        std::set<std::thread::id> ids;
        std::set<unsigned> workers;
        // There are as many jobs as threads, so a thread that held back from its job would leave
        // the count short.
        for_each_index(threads, threads, [&](std::size_t, unsigned worker) {
            std::unique_lock lock(m);
            ids.insert(std::this_thread::get_id());
            workers.insert(worker);
            ++inside;
            cv.notify_all();
            // Waiting releases the mutex, which lets the other jobs in. The condition is tested
            // before the first wait too, so the last job to arrive goes straight on.
            if (!cv.wait_for(lock, 10s, [&] { return inside == threads; })) {
                all_met = false;
            }
        });
        EXPECT_TRUE(all_met) << threads;
        EXPECT_EQ(ids.size(), threads);
        // Each thread has its own number below `threads` (its work area).
        EXPECT_EQ(workers.size(), threads);
        // As many different numbers as threads, the greatest of them below that count, can only be
        // 0 to threads - 1.
        EXPECT_LT(*workers.rbegin(), threads);
    }
}

TEST(ForEachIndex, CallsEveryIndexOnce) {
    // The counters are atomic so that two threads calling the same index at once would be counted
    // as 2 and not lose one. Atomics cannot be moved, so the vector gets its full size here.
    std::vector<std::atomic<int>> calls(1000);
    for_each_index(calls.size(), 0, [&](std::size_t i, unsigned) { ++calls[i]; });
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], 1) << i;
    }
}

TEST(ForEachIndex, StopsAfterAFailureAndPassesItOn) {
    // On one thread: the jobs up to the failing one, and no other.
    std::atomic<int> calls{0};
    try {
        for_each_index(100000, 1, [&](std::size_t i, unsigned) {
            ++calls;
            if (i == 10) {
                throw Failure("tenth");
            }
        });
        ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "tenth");
    }
    // Indices 0 to 10 make eleven calls.
    EXPECT_EQ(calls, 11);

    // On four: a job after the tenth waits until the tenth has failed, and
    // then fails too, so that each thread ends at its first job after it
    // (however the threads are scheduled): at most three more jobs.
    calls = 0;
    std::mutex m;
    std::condition_variable cv;
    bool tenth_failed = false;
    // An exception that leaves a std::thread's function ends the process, so a failure has to be
    // carried to the caller, whichever thread it came from.
    EXPECT_THROW(for_each_index(100000, 4,
                                [&](std::size_t i, unsigned) {
                                    // Counted before taking the lock, so that a job which then
                                    // waits or fails is in the total.
                                    ++calls;
                                    std::unique_lock lock(m);
                                    if (i == 10) {
                                        tenth_failed = true;
                                        cv.notify_all();
                                        throw Failure("tenth");
                                    }
                                    if (i > 10) {
                                        // The time limit keeps the test from hanging if job 10
                                        // never runs.
                                        cv.wait_for(lock, 10s, [&] { return tenth_failed; });
                                        throw Failure("after the tenth");
                                    }
                                }),
                 Failure);
    // Eleven calls up to index 10 and one more on each of the three other threads make 14. It is
    // an upper bound, since a thread may see the failure before it takes another job.
    EXPECT_LE(calls, 14);
}

TEST(HashAll, PassesOnAFailureAfterEveryThreadEnded) {
    std::vector<const char*> pointers(64, "key");
    EXPECT_THROW(hash_all({Method::yescrypt, 12}, pointers, 4), Failure);  // no such cost
}

TEST(HashAll, OfNoKeysIsNothing) {
    // No keys is a valid request: the result is an empty vector, not a failure.
    EXPECT_TRUE(hash_all({Method::sha512, 0}, {}).empty());
}

}  // namespace
}  // namespace quillet
