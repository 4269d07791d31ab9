// The threads that check passwords against stored hashes, and the bounded
// queue of checks waiting for them. A check that finds the queue full is
// refused at once (the caller answers that the service is busy), so a flood
// of requests costs no more memory than the queue holds.
//
// Each thread has its own libcrypt work area of one CryptAreas block
// (crypt_area.hpp), locked in memory and wiped when the pool goes.
//
// Calling sequence:
//   HashPool pool(threads, queue);
//   if (!pool.submit([](CryptAreas& a, std::size_t i) { ... a.crypt(i, ...) ... },
//                    [] { ... taken: the job has not started yet ... })) busy
//   pool.stop();    // runs what is queued, then ends the threads (the destructor too)
// A job must not throw (one that does ends the program). submit() fails
// only for want of memory, or returns false once stopped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "password/crypt_area.hpp"

namespace quillet {

class HashPool {
public:
    using Job = std::function<void(CryptAreas&, std::size_t)>;

    // `threads` at least 1; `queue` checks may wait beyond those running.
    HashPool(unsigned threads, std::size_t queue);
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;
    ~HashPool() { stop(); }

    // Queues `job`, or returns false when the queue is full or the pool
    // stopped. `taken`, when given, is called once the job is queued and
    // before any thread can start it.
    bool submit(Job job, const std::function<void()>& taken = {});
    void stop();

    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }
    std::size_t queued() const;

private:
    void work(std::size_t i);

    CryptAreas areas_;
    std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace quillet
