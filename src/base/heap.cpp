#include "base/heap.hpp"

#include <malloc.h>

namespace quillet {

void reuse_freed_memory() {
    constexpr int MAPPED_FROM = 32 << 20;    // the largest the allocator takes
    constexpr int TRIMMED_FROM = 256 << 20;  // a batch list's own size limit
    (void)mallopt(M_MMAP_THRESHOLD, MAPPED_FROM);
    (void)mallopt(M_TRIM_THRESHOLD, TRIMMED_FROM);
}

}  // namespace quillet
