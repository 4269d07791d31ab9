#include "base/page_buffer.hpp"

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

}  // namespace quillet
