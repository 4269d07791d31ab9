/*
 * Hands out room in a block that doubles as needed and is cleared before it is replaced or freed;
 * the caller writes there, then reports the bytes with added, as append does.
 */
#include "lines/secret_buffer.hpp"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/secrets.hpp"

namespace quillet {
namespace {

constexpr std::size_t FIRST_CAPACITY = std::size_t{64} * 1024;

}  // namespace

char* SecretBuffer::grow(std::size_t n) {
    if (capacity_ - size_ < n + 1) {
        std::size_t capacity = capacity_ == 0 ? FIRST_CAPACITY : capacity_;
        while (capacity - size_ < n + 1) {
            capacity *= 2;
        }
        // With 65000 of 65536 bytes used and n = 1000, the room doubles to 131072; a most_ of
        // 100000 cuts that to 100000.
        capacity = std::min(capacity, std::max(most_, size_ + n + 1));
        // Allocated before the old block is wiped, so that a std::bad_alloc leaves the content
        // whole.
        auto bigger = std::make_unique<char[]>(capacity);
        lock_in_memory(bigger.get(), capacity);
        if (size_ > 0) {
            std::memcpy(bigger.get(), data_.get(), size_);
        }
        wipe_and_keep_size();
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

void SecretBuffer::append(std::string_view bytes) {
    char* at = grow(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(at, bytes.data(), bytes.size());
    }
    added(bytes.size());
    data_[size_] = '\0';
}

void SecretBuffer::wipe_and_keep_size() {
    if (data_) {
        explicit_bzero(data_.get(), capacity_);
    }
}

void SecretBuffer::wipe() {
    wipe_and_keep_size();
    size_ = 0;
}

}  // namespace quillet
