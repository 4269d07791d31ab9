/*
 * Moves bytes between a descriptor and a page buffer, or works over memory. On the reading side
 * fill() replaces the buffer once it is used up. On the writing side write() gathers bytes until
 * drain() sends them on through emit(), while copy() may record a hole instead of writing.
 * flushed_ counts both kinds, so it is the output offset at which the buffered bytes start.
 */
#include "lines/buffered_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/failure.hpp"
#include "base/io.hpp"

namespace quillet {
namespace {

constexpr std::size_t BUFFER_SIZE = BULK_SIZE;

}  // namespace

Reader::Reader(int fd, std::string what) : fd_(fd), what_(std::move(what)), buffer_(page_buffer()) {
    start_ = pos_ = end_ = buffer_.get();
}

Reader::Reader(std::string_view memory)
    : start_(memory.data()), pos_(memory.data()), end_(memory.data() + memory.size()) {}

bool Reader::fill() {
    // A Reader over memory has its whole input in the window from the start, so running out of it
    // is the end.
    if (fd_ < 0) {
        return false;
    }
    const std::size_t n = read_some(fd_, buffer_.get(), BUFFER_SIZE, what_);
    if (n == 0) {
        return false;
    }
    // Done only after a successful read, so that a failed one leaves offset() alone, and before
    // start_ moves: after a first fill of 100 bytes, the second raises base_ from 0 to 100.
    base_ += end_ - start_;
    start_ = pos_ = buffer_.get();
    end_ = pos_ + n;
    if (tap_) {
        tap_({start_, n}, base_);
    }
    return true;
}

Writer::Writer(int fd, std::string what)
    : fd_(fd), what_(std::move(what)), buffer_(page_buffer()), capacity_(BUFFER_SIZE) {}

Writer::Writer(std::string& memory)
    : memory_(&memory), buffer_(page_buffer()), capacity_(BUFFER_SIZE) {}

void Writer::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (used_ == capacity_) {
            drain();
        }
        std::size_t n = std::min(bytes.size(), capacity_ - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
    }
}

void Writer::drain() {
    const std::string_view buffered(buffer_.get(), used_);
    keep_tail(buffered);
    emit(buffered);
    flushed_ += static_cast<off_t>(used_);
    used_ = 0;
}

void Writer::flush() {
    drain();
    // A hole at the very end has no bytes written after it, so the file would stop short of
    // flushed_; setting the size makes the hole part of it.
    if (!holes_.empty() && position_ < flushed_ && ::ftruncate(fd_, flushed_) != 0) {
        throw could_not("write " + what_, errno);
    }
}

void Writer::copy(std::string_view bytes, off_t from) {
    // Bytes right after a hole, from right after its source, go into it
    // whatever their number (the line that ran past the reader's buffer).
    const bool follows = !holes_.empty() && used_ == 0 &&
                         holes_.back().at + holes_.back().size == flushed_ &&
                         holes_.back().from + holes_.back().size == from;
    if (!holes_allowed_ || (bytes.size() < HOLE_SIZE && !follows)) {
        write(bytes);
        return;
    }
    drain();
    keep_tail(bytes);
    const auto size = static_cast<off_t>(bytes.size());
    // Tested again because drain() may have moved flushed_: if bytes were buffered, they now lie
    // between the old hole and this one, which then starts on its own.
    if (!holes_.empty() && holes_.back().at + holes_.back().size == flushed_ &&
        holes_.back().from + holes_.back().size == from) {
        holes_.back().size += size;
    } else {
        if (holes_.empty()) {
            position_ = flushed_;
        }
        holes_.push_back({flushed_, from, size});
    }
    flushed_ += size;
}

// The last two bytes of what goes out are kept for last_bytes().
void Writer::keep_tail(std::string_view bytes) {
    if (bytes.size() >= 2) {
        std::memcpy(tail_, bytes.data() + bytes.size() - 2, 2);
        tail_size_ = 2;
    } else if (bytes.size() == 1) {
        // A single byte pushes out the older of two: "ab" followed by "c" leaves "bc".
        if (tail_size_ == 2) {
            tail_[0] = tail_[1];
        }
        tail_[tail_size_ == 0 ? 0 : 1] = bytes[0];
        tail_size_ = tail_size_ == 0 ? 1 : 2;
    }
}

void Writer::emit(std::string_view bytes) {
    if (memory_ != nullptr) {
        memory_->append(bytes);
        return;
    }
    // The seek waits until there are bytes to write, so a row of holes needs only one. The target
    // counts from 0, so with holes the descriptor must start at the beginning of its file.
    if (!holes_.empty() && !bytes.empty() && position_ != flushed_) {
        if (::lseek(fd_, flushed_, SEEK_SET) != flushed_) {
            throw could_not("write " + what_, errno);
        }
        position_ = flushed_;
    }
    write_all(fd_, bytes, what_);
    position_ += static_cast<off_t>(bytes.size());
}

std::string Writer::last_bytes() const {
    std::string last(tail_, tail_size_);
    const std::size_t n = std::min<std::size_t>(used_, 2);
    last.append(buffer_.get() + used_ - n, n);
    return last.substr(last.size() - std::min<std::size_t>(last.size(), 2));
}

}  // namespace quillet
