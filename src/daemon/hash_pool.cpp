/*
 * Runs jobs on a fixed set of threads. submit() queues under the mutex, work() takes the oldest
 * job and runs it with the mutex released, and stop() lets the queue run empty before joining.
 */
#include "daemon/hash_pool.hpp"

#include <utility>

namespace quillet {

HashPool::HashPool(unsigned threads, std::size_t queue) : areas_(threads), limit_(queue) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this, i] { work(i); });
    }
}

bool HashPool::submit(Job job, const std::function<void()>& taken) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_ || jobs_.size() >= limit_) {
            return false;
        }
        jobs_.push_back(std::move(job));
        // Called with the mutex held, which keeps workers from the job until it returns; it must
        // not call submit() or queued(), which lock the same mutex.
        if (taken) {
            taken();
        }
    }
    ready_.notify_one();
    return true;
}

void HashPool::stop() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) {
        // Makes a second stop() harmless, as when the destructor follows an explicit call.
        if (t.joinable()) {
            t.join();
        }
    }
}

std::size_t HashPool::queued() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return jobs_.size();
}

void HashPool::work(std::size_t i) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            ready_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;  // stopping, and nothing left to run
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job(areas_, i);
    }
}

}  // namespace quillet
