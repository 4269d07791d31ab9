// Hashing many passwords at once, on as many threads as the processors and
// the memory allow, and the thread pool that does it.
//
// Calling sequence: hash_all() (or hash_each(), a choice for each password)
// with the passwords of a batch; for_each_index() for any other work to
// share out the same way. A failure of any one hash is thrown once every
// thread has ended; nothing is left running.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "password/methods.hpp"

namespace quillet {

// The hashes of `keys`, in their order, each with its own fresh setting as
// make_setting makes it (each thread draws the random bytes of its salts from
// the system a block of salts at a time),
// computed on `threads` threads (0: one per processor this process may run
// on), but on no more than fit into the memory the process may still take
// when each holds hash_memory() (see memory_room.hpp). Each thread hashes in
// its own area of one CryptAreas block (crypt_area.hpp), wiped once all have
// ended. The first failure is thrown once every thread has ended; the others
// stop at their next key. Each finished hash adds one to `done`, when given
// (the progress line reads it).
std::vector<std::string> hash_all(const HashChoice& choice, const std::vector<const char*>& keys,
                                  unsigned threads = 0, std::atomic<std::size_t>* done = nullptr);

// The hashes of `keys`, in their order, each made with its own choice
// (`choices`, one for each key) as hash_all makes them: the keys of each
// choice are hashed together, on all processors.
std::vector<std::string> hash_each(const std::vector<const char*>& keys,
                                   const std::vector<HashChoice>& choices,
                                   std::atomic<std::size_t>* done = nullptr);

// The number of processors this process may run on (at least 1).
unsigned processors();

// The number of threads for_each_index uses at most for `count` jobs on
// `threads` threads (0: processors()): at least 1, at most `count`.
unsigned workers(std::size_t count, unsigned threads);

// Calls job(i, w) for every i below `count`, on up to workers(count,
// threads) threads at once, the calling thread among them; w is the number
// of the thread that runs the job (0 for the calling thread), below that
// many. A thread takes a run of neighbouring i at a time (up to 16, fewer as
// the jobs run out), so that neighbouring jobs seldom write to the same
// cache line from two threads. After the first job that throws, no new job
// starts; that exception is thrown once all have ended.
void for_each_index(std::size_t count, unsigned threads,
                    const std::function<void(std::size_t, unsigned)>& job);

}  // namespace quillet
