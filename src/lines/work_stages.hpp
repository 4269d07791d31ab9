// Work in stages on threads that are started once (for_each_index in
// password/hash_all.hpp): each stage's jobs are taken one at a time by
// whichever thread comes, and a thread goes on to the next stage once all of
// the stage's jobs have ended.
//
// Calling sequence, the same on every thread (std::call_once between two
// stages for what one thread alone does):
//   Stage scan(count);  Stage fill;          // made before the threads start
//   scan.run(job);                           // job(i) for each i below count
//   std::call_once(once, [&] { ...; fill.set(n); });
//   fill.run(job2);
// A stage never waits for a thread that has not taken one of its jobs, so
// that it ends however many of the threads were started (one is enough).
// The jobs must not throw: what a job throws is kept (the first of all), and
// its stage still ends; error() tells.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

namespace quillet {

class Stage {
public:
    explicit Stage(std::size_t jobs = 0) : jobs_(jobs) {}
    // The number of jobs, before any thread runs the stage.
    void set(std::size_t jobs) { jobs_ = jobs; }

    template <class Job>
    void run(const Job& job) {
        for (std::size_t i = next_++; i < jobs_; i = next_++) {
            try {
                job(i);
            } catch (...) {
                keep(std::current_exception());
            }
            if (++done_ == jobs_) {
                done_.notify_all();
            }
        }
        for (std::size_t d = done_.load(); d < jobs_; d = done_.load()) {
            done_.wait(d);
        }
    }

    // What the first job that threw threw, or null.
    std::exception_ptr error() {
        const std::lock_guard lock(mutex_);
        return error_;
    }

private:
    void keep(std::exception_ptr e) {
        const std::lock_guard lock(mutex_);
        if (!error_) {
            error_ = std::move(e);
        }
    }

    std::size_t jobs_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> done_{0};
    std::mutex mutex_;
    std::exception_ptr error_;
};

}  // namespace quillet
