/*
 * Allocates page-aligned char arrays and hands them out in an owning pointer whose deleter passes
 * back the alignment they were allocated with, as aligned new[] requires.
 */
#include "base/page_buffer.hpp"

#include <algorithm>
#include <new>

namespace quillet {
namespace {

constexpr std::align_val_t PAGE{4096};

}  // namespace

void PageBufferDelete::operator()(char* p) const {
    ::operator delete[](p, PAGE);
}

PageBuffer page_buffer(std::size_t size) {
    return PageBuffer(static_cast<char*>(::operator new[](size, PAGE)));
}

// Zero or a negative count still gives one byte.
PageBuffer page_buffer_for(long long bytes) {
    return page_buffer(static_cast<std::size_t>(
        std::clamp<long long>(bytes, 1, static_cast<long long>(BULK_SIZE))));
}

}  // namespace quillet
