// Scratch memory for every bulk read and copy (the line loop's reader and
// writer, the journal, the copies of a rewrite): aligned to a page, since
// the kernel copies to and from such memory several times faster than to
// an address a few bytes past a boundary (as malloc gives for `new char[]`).
//
//   PageBuffer chunk = page_buffer();       // BULK_SIZE bytes
//   PageBuffer few = page_buffer_for(n);    // min(n, BULK_SIZE) bytes
//   ::pread(fd, chunk.get(), BULK_SIZE, at);
//
// A buffer that cannot be had throws std::bad_alloc; the buffer is freed
// when it goes out of scope.
#pragma once

#include <cstddef>
#include <memory>

namespace quillet {

// The size of a bulk read's or copy's buffer.
inline constexpr std::size_t BULK_SIZE = std::size_t{256} * 1024;

struct PageBufferDelete {
    void operator()(char* p) const;
};
using PageBuffer = std::unique_ptr<char[], PageBufferDelete>;

// `size` bytes (not zeroed) at the start of a page.
PageBuffer page_buffer(std::size_t size = BULK_SIZE);

// The buffer for a pass over `bytes` bytes in pieces of at most BULK_SIZE:
// no larger than it needs (a buffer of BULK_SIZE is mapped and unmapped by
// the system each time, which a pass over a few bytes need not pay).
PageBuffer page_buffer_for(long long bytes);

}  // namespace quillet
