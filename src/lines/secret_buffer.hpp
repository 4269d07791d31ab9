// Bytes that may hold secrets (a batch list's passwords): locked in memory
// where the limit allows (secrets.hpp), wiped before they are freed, also
// when the buffer grows. One byte after the content is always there for a
// NUL. Growing fails only for want of memory (std::bad_alloc), and leaves
// the content as it was.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace quillet {

class SecretBuffer {
public:
    SecretBuffer() = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { wipe(); }

    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    void append(std::string_view bytes);
    // Room for at least `n` more bytes; returns where they go. The room
    // doubles as it grows, but not past `most` bytes (set_most) unless more
    // is asked for.
    char* grow(std::size_t n);
    void added(std::size_t n) { size_ += n; }
    void set_most(std::size_t most) { most_ = most; }
    void wipe();

private:
    void wipe_and_keep_size();

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t most_ = static_cast<std::size_t>(-1);
};

}  // namespace quillet
