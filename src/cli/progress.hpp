// The progress line of a long batch: while the passwords are hashed, one
// line on standard error, rewritten in place at most 10 times a second,
// "Hashing D of N (P%), S s left", and cleared when the hashing ends.
//
// It is shown only when standard error is a terminal and the run is not
// quiet, and only once the first hash is done (the time left is guessed
// from the time the done ones took). A batch that ends within the first
// tenth of a second shows nothing. Writes to the terminal that fail are
// let go: the line is decoration.
//
// Calling sequence:
//     Progress progress(total, quiet);
//     hash_all(..., progress.counter());   // each finished hash adds one
//     ... the destructor (or finish()) stops the line and clears it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace quillet {

class Progress {
public:
    Progress(std::size_t total, bool quiet);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { finish(); }

    // What the hashing counts its finished hashes in.
    std::atomic<std::size_t>* counter() { return &done_; }

    // Stops the line and clears it; safe to call more than once.
    void finish() noexcept;

    // The line for `done` of `total` after `elapsed`, as it is shown.
    static std::string line(std::size_t done, std::size_t total,
                            std::chrono::steady_clock::duration elapsed);

private:
    void show();
    void run();

    std::size_t total_;
    std::atomic<std::size_t> done_{0};
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::size_t shown_ = 0;  // the length of the line on the terminal
    std::thread thread_;
};

}  // namespace quillet
