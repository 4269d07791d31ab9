// The hash methods: their names, their costs, the random setting of a new
// hash, the checked hash of a password and the check of a password against a
// stored hash.
//
// des is the traditional 13-character DES hash with a two-character salt, made
// by make_salt and hash_password (entry.hpp); it takes
// the first 8 characters of a password. The other methods get their setting
// from libcrypt's crypt_gensalt_rn over random bytes from getrandom, and take
// up to LONG_ANSWER_LIMIT bytes (bcrypt: BCRYPT_LIMIT, as it ignores the rest).
//
// Every function that fails throws a Failure whose text is the message to
// print; nothing here touches a file.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct crypt_data;

namespace quillet {

enum class Method { des, md5, sha256, sha512, bcrypt, yescrypt };

// The longest password the methods other than des take, in bytes.
inline constexpr std::size_t LONG_ANSWER_LIMIT = 255;
// bcrypt ignores everything after its 72nd byte.
inline constexpr std::size_t BCRYPT_LIMIT = 72;

struct MethodInfo {
    Method method;
    const char* name;    // as given to --method
    const char* prefix;  // how its hashes begin ("" for des)
    unsigned long min_cost;
    unsigned long max_cost;  // 0: the method takes no cost
    std::size_t limit;       // the longest password it takes, in bytes
};

const MethodInfo& info(Method method);

// The method named `name` (case matters). Throws "Unknown hash method NAME:
// use des, md5, sha256, sha512, bcrypt or yescrypt."
Method method_named(std::string_view name);

// The cost `text` (decimal digits) for `method`. Throws "Cost TEXT is out of
// range for NAME: use MIN to MAX." when it is not a number in the range, and
// "Cost TEXT is not allowed for NAME: use sha256, sha512, bcrypt or yescrypt."
// for a method without a cost.
unsigned long cost_for(Method method, std::string_view text);

// The cost of bcrypt hashes when none is given: libcrypt's own default (5) is
// too cheap for today's hardware.
inline constexpr unsigned long BCRYPT_DEFAULT_COST = 10;

// The method and cost a new hash is made with; cost 0 is the default
// (bcrypt: BCRYPT_DEFAULT_COST; every other method: the library's).
struct HashChoice {
    Method method = Method::des;
    unsigned long cost = 0;
};

// A fresh random setting ("salt") for `choice`.
std::string make_setting(const HashChoice& choice);

// The hash of `key` for `setting`, which make_setting gave for `method`.
// Checked: the result must begin with the method's prefix (des: be 13
// characters beginning with the salt) and pass crypt_checksalt; otherwise
// "Could not encrypt the password: ...". When yescrypt cannot have the
// memory it needs (libcrypt then fails on a setting that it accepts and
// whose cost hash_memory reads), throws std::bad_alloc. libcrypt's work
// area is wiped.
std::string hash_with(Method method, const char* key, const std::string& setting);

// The same in the caller's work area `area` (see CryptAreas in secrets.hpp),
// which keeps the key's material until the caller wipes it.
std::string hash_with(Method method, const char* key, const std::string& setting, crypt_data& area);

// The memory that one hash with `setting` takes besides libcrypt's work
// area, in bytes: 128 r N for a yescrypt setting (read from it), 0 for the
// other methods and for a setting that cannot be read.
std::size_t hash_memory(std::string_view setting);

// hash_with(choice.method, key, make_setting(choice)).
std::string new_hash(const HashChoice& choice, const char* key);

// The hashes of `keys`, in their order, each with its own fresh setting as
// make_setting makes it (the random bytes of all of them from one call),
// computed on `threads` threads (0: one per processor this process may run
// on), but on no more than fit into the memory the process may still take
// when each holds hash_memory() (see memory_room.hpp). Each thread hashes in
// one work area, locked once and wiped once all have ended. The first
// failure is thrown once every thread has ended; the others stop at their
// next key. Each finished hash adds one to `done`, when given (the
// progress line reads it).
std::vector<std::string> hash_all(const HashChoice& choice, const std::vector<const char*>& keys,
                                  unsigned threads = 0, std::atomic<std::size_t>* done = nullptr);

// The number of processors this process may run on (at least 1).
unsigned processors();

// The number of threads for_each_index uses at most for `count` jobs on
// `threads` threads (0: processors()): at least 1, at most `count`.
unsigned workers(std::size_t count, unsigned threads);

// Calls job(i, w) for every i below `count`, on up to workers(count,
// threads) threads at once, the calling thread among them; w is the number
// of the thread that runs the job (0 for the calling thread), below that
// many. After the first job that throws, no new job starts; that exception
// is thrown once all have ended.
void for_each_index(std::size_t count, unsigned threads,
                    const std::function<void(std::size_t, unsigned)>& job);

// The same for a job that needs no thread number: job(i).
void for_each_index(std::size_t count, unsigned threads,
                    const std::function<void(std::size_t)>& job);

// Why `password` (of `size` bytes) cannot be hashed with `method`, or "" when
// it can: longer than the method takes, or holding a NUL byte.
std::string refusal(Method method, const char* password, std::size_t size);

// The method that a stored hash was made with, for the answer rules of a
// check: des for a 13-character hash without "$", and for anything unknown
// the rules of the long methods (sha512).
Method method_of(std::string_view stored);

// Whether `key` hashes to `stored`, compared in constant time. A stored hash
// that no key can match ("*", "!", "", a locked "!..." hash) gives false.
bool matches(const char* key, const std::string& stored);

}  // namespace quillet
