#include "daemon/hash_pool.hpp"

#include <utility>

namespace quillet {

HashPool::HashPool(unsigned threads, std::size_t queue) : areas_(threads), limit_(queue) {
    for (unsigned i = 0; i < threads; ++i) {
        sleepers_.push_back(std::make_unique<Sleeper>());
    }
    idle_.reserve(threads);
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
        if (taken) {
            taken();
        }
        wake_last_idle();
    }
    return true;
}

void HashPool::wake_last_idle() {
    if (!idle_.empty()) {
        Sleeper& s = *sleepers_[idle_.back()];
        idle_.pop_back();
        s.woken = true;
        s.wake.notify_one();
    }
}

void HashPool::stop() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        while (!idle_.empty()) {
            wake_last_idle();
        }
    }
    for (std::thread& t : workers_) {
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
            Sleeper& me = *sleepers_[i];
            while (!stopping_ && jobs_.empty()) {
                idle_.push_back(i);
                me.wake.wait(hold, [&me] { return me.woken; });
                me.woken = false;
            }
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
