// For the fuzz targets of the line units: a Reader over a descriptor that
// hands the input out in small reads of sizes that come from the input, so
// that a CR, a line end or a name falls at the end of a buffer fill.
//
//     with_chunked_reader(bytes, [&](quillet::Reader& in) { ...read all of in... });
//
// A packet socket keeps the chunks apart, so each read of the Reader gets
// exactly one. The chunks that fit in the socket go in at once; only the rest
// of a large input needs the feeder thread. Any failure of the socket aborts.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "lines/buffered_io.hpp"

namespace fuzz {

// The chunks that the socket does not take at once: sends them, blocking, then
// closes the descriptor. Runs on one thread for the whole fuzz run (a thread
// per input would cost more than the rest of the input's work), and is never
// destroyed, so that no exit waits on it.
class Feeder {
public:
    Feeder() : thread_([this] { serve(); }) { thread_.detach(); }

    void start(int fd, std::string_view rest, std::vector<std::size_t> sizes) {
        std::lock_guard lock(mutex_);
        fd_ = fd;
        rest_ = rest;
        sizes_ = std::move(sizes);
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return fd_ < 0; });
    }

private:
    void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return fd_ >= 0; });
            for (std::size_t n : sizes_) {
                if (::send(fd_, rest_.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
                    break;  // the reading side is gone
                }
                rest_.remove_prefix(n);
            }
            ::close(fd_);
            fd_ = -1;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
    std::string_view rest_;
    std::vector<std::size_t> sizes_;
    std::thread thread_;
};

// Chunk sizes for `bytes`: most of 1 to 16 bytes, some up to 256. They come
// from a hash of the bytes, so that a crash input repeats.
inline std::vector<std::size_t> chunk_sizes(std::string_view bytes) {
    std::uint64_t state = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        state = (state ^ c) * 1099511628211ULL;
    }
    std::vector<std::size_t> sizes;
    for (std::size_t left = bytes.size(); left > 0;) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::size_t n = (state & 3) == 0 ? 1 + (state >> 56) : 1 + (state >> 60);
        n = std::min(n, left);
        sizes.push_back(n);
        left -= n;
    }
    return sizes;
}

// Calls use(reader) with a Reader that gets `bytes` in small reads; returns
// what use returns. use must read the input to its end or stop early: the
// feeder is waited for either way.
template <class Use>
auto with_chunked_reader(std::string_view bytes, Use use) {
    static Feeder& feeder = *new Feeder;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    std::vector<std::size_t> sizes = chunk_sizes(bytes);
    std::size_t sent = 0;
    std::string_view rest = bytes;
    while (sent < sizes.size() &&
           ::send(sv[1], rest.data(), sizes[sent], MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(sizes[sent])) {
        rest.remove_prefix(sizes[sent++]);
    }
    const bool fed = sent < sizes.size();
    if (fed) {
        sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sent));
        feeder.start(sv[1], rest, std::move(sizes));
    } else {
        ::close(sv[1]);
    }
    struct Closer {
        int fd;
        bool fed;
        ~Closer() {
            ::close(fd);  // a feeder still sending sees the reading side gone
            if (fed) {
                feeder.wait();
            }
        }
    } closer{sv[0], fed};
    quillet::Reader in(sv[0], "fuzz socket");
    return use(in);
}

}  // namespace fuzz
