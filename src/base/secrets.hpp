// Keeping the password out of core dumps, debuggers and swap.
//
// keep_out_of_dumps() makes the process non-dumpable, so that neither a core
// file nor a same-user debugger or /proc reader can see its memory, and sets
// the core size limit to 0 as well. Call it before the first answer is read;
// it lasts until the process ends.
//
// lock_in_memory() asks the system to keep the pages of a buffer that holds
// secret bytes out of swap. It is best effort: when the system refuses (a
// limit on locked memory, say) the buffer is used unlocked, and nothing is
// reported. The pages stay locked until the process ends, since locks do not
// stack and a page may hold more than one secret.
//
// wipe_stack() zeroes STACK_WIPE bytes of the stack below its caller's frame:
// the frames of the calls that have returned, where the dialogue and the hash
// function may have left copies of the password (saved registers, local
// buffers). Call it once the hash is made, from the function that asked for
// the password.
//
// SecretBuffer: bytes that may hold secrets (a batch list's passwords): locked
// in memory where the limit allows (as lock_in_memory() does), wiped before
// they are freed, also when the buffer grows. One byte after the content is
// always there for a NUL. Growing fails only for want of memory
// (std::bad_alloc), and leaves the content as it was.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace quillet {

void keep_out_of_dumps();

void lock_in_memory(const void* address, std::size_t size);

inline constexpr std::size_t STACK_WIPE = std::size_t{64} * 1024;

void wipe_stack();

class SecretBuffer {
public:
    SecretBuffer() = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { wipe(); }

    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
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
