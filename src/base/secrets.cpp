/*
 * Narrows where secret bytes can linger: core files, swap, dead stack frames, vector registers and
 * freed heap blocks. SecretBuffer is filled in two steps: grow() returns the place to write, and
 * added() then counts what was written, which append() does in one call. Since grow() may move the
 * content to a new array, pointers into the old one end there. The old array is zeroed before it
 * is freed.
 */
#include "base/secrets.hpp"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/processor.hpp"

namespace quillet {

void keep_out_of_dumps() {
    // Neither call can fail for these values; there is nothing to do if one did.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        // Only the soft limit is lowered; the hard limit is written back as it was read.
        core.rlim_cur = 0;
        (void)::setrlimit(RLIMIT_CORE, &core);
    }
}

void lock_in_memory(const void* address, std::size_t size) {
    (void)::mlock(address, size);
}

namespace {

// Zeroes the vector registers: string functions (comparing the two answers,
// say) leave the password's bytes in them, and a later save of the registers
// (by the dynamic linker, or a signal) would put them on the stack again.
void clear_vector_registers() {
#if defined(__x86_64__)
    // vzeroall reaches registers 0 to 15 only, so with AVX-512 registers 16 to 31 have to be
    // zeroed one by one.
    if (processor::has_avx512f()) {
        asm volatile(
            "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
            "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
            "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
            "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
            "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
            "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
            "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
            "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t"
            "vpxord %%zmm0, %%zmm0, %%zmm0\n\tvpxord %%zmm1, %%zmm1, %%zmm1\n\t"
            "vpxord %%zmm2, %%zmm2, %%zmm2\n\tvpxord %%zmm3, %%zmm3, %%zmm3\n\t"
            "vpxord %%zmm4, %%zmm4, %%zmm4\n\tvpxord %%zmm5, %%zmm5, %%zmm5\n\t"
            "vpxord %%zmm6, %%zmm6, %%zmm6\n\tvpxord %%zmm7, %%zmm7, %%zmm7\n\t"
            "vpxord %%zmm8, %%zmm8, %%zmm8\n\tvpxord %%zmm9, %%zmm9, %%zmm9\n\t"
            "vpxord %%zmm10, %%zmm10, %%zmm10\n\tvpxord %%zmm11, %%zmm11, %%zmm11\n\t"
            "vpxord %%zmm12, %%zmm12, %%zmm12\n\tvpxord %%zmm13, %%zmm13, %%zmm13\n\t"
            "vpxord %%zmm14, %%zmm14, %%zmm14\n\tvpxord %%zmm15, %%zmm15, %%zmm15\n\t"
            "vzeroupper" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                  "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    } else if (processor::has_avx()) {
        asm volatile("vzeroall" ::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    } else {
        // SSE2 is part of every x86-64 processor, so this branch needs no check.
        asm volatile(
            "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
            "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
            "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
            "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
            "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
            "pxor %%xmm15, %%xmm15" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                  "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    }
#endif
}

}  // namespace

// Not inlined, so that `area` lies below the caller's frame, where the
// returned calls had theirs.
__attribute__((noinline)) void wipe_stack() {
    char area[STACK_WIPE];
    explicit_bzero(area, sizeof area);
    // Tells the compiler that the bytes of `area` are used, so the array and its zeroing have to
    // stay.
    asm volatile("" : : "r"(area) : "memory");
    clear_vector_registers();
}

namespace {

constexpr std::size_t FIRST_CAPACITY = std::size_t{64} * 1024;

}  // namespace

// The `+ 1` throughout keeps a byte for the NUL, so even grow(0) on a new buffer allocates.
char* SecretBuffer::grow(std::size_t n) {
    if (capacity_ - size_ < n + 1) {
        std::size_t capacity = capacity_ == 0 ? FIRST_CAPACITY : capacity_;
        while (capacity - size_ < n + 1) {
            capacity *= 2;
        }
        // Doubling stops at most_, but never below what this call needs. With 60000 bytes held in
        // 65536, most_ at 70000 and n = 6000, doubling gives 131072 and this line cuts it to
        // 70000.
        capacity = std::min(capacity, std::max(most_, size_ + n + 1));
        // Allocated before anything is changed, so a std::bad_alloc here leaves the old content
        // whole.
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        // Locked before the copy, so that where the lock is granted the secret bytes are not in
        // swappable pages even briefly.
        lock_in_memory(bigger.get(), capacity);
        if (size_ > 0) {
            std::memcpy(bigger.get(), data_.get(), size_);
        }
        // The move below frees the old array, so it has to be zeroed first; size_ stays, as it now
        // describes the copy.
        wipe_and_keep_size();
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

void SecretBuffer::append(std::string_view bytes) {
    char* at = grow(bytes.size());
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!bytes.empty()) {
        std::memcpy(at, bytes.data(), bytes.size());
    }
    added(bytes.size());
    data_[size_] = '\0';
}

void SecretBuffer::wipe_and_keep_size() {
    // The whole capacity is zeroed, not just size_ bytes, because a caller may have written into
    // the room from grow() without calling added().
    if (data_) {
        explicit_bzero(data_.get(), capacity_);
    }
}

// The array itself is kept, so the buffer can be filled again without allocating.
void SecretBuffer::wipe() {
    wipe_and_keep_size();
    size_ = 0;
}

}  // namespace quillet
