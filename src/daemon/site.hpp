// A site: a path of the daemon's (such as /auth/site) and the password file
// whose entries answer it. The index in service is swapped whole: a request
// takes the one in service when it starts and keeps it (a shared_ptr) to
// its end, so requests in flight finish on the old one while the new one
// answers those that come after.
//
// Calling sequence: the reloading thread put()s each index it reads; every
// request calls current() once. Neither fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/passwd_index.hpp"

namespace quillet {

class Site {
public:
    Site(std::string path, std::string file)
        : path_(std::move(path)), file_(std::move(file)), index_(std::make_shared<PasswdIndex>()) {}

    const std::string& path() const { return path_; }
    const std::string& file() const { return file_; }

    std::shared_ptr<const PasswdIndex> current() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return index_;
    }
    void put(std::shared_ptr<const PasswdIndex> index) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            index_.swap(index);
        }
        reloads_.fetch_add(1, std::memory_order_relaxed);
        // The old index goes here, or with the last request that holds it.
    }
    std::uint64_t reloads() const { return reloads_.load(std::memory_order_relaxed); }

private:
    std::string path_;
    std::string file_;
    mutable std::mutex mutex_;
    std::shared_ptr<const PasswdIndex> index_;
    std::atomic<std::uint64_t> reloads_{0};
};

}  // namespace quillet
