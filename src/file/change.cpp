/*
 * Finds the byte range in which new content differs from a file's old content, then writes that
 * range over the file and sets its length. find_change compares the two chunk by chunk up to the
 * shorter length, and the half-open range it returns, offset to end, tells write_change what to
 * copy. Both take the new content through Content, so a file and a string in memory are handled
 * alike.
 */
#include "file/change.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/failure.hpp"
#include "base/io.hpp"
#include "base/page_buffer.hpp"

namespace quillet {
namespace {

constexpr std::size_t CHUNK = BULK_SIZE;

// The index of the last byte at which a and b (of length n) differ.
std::size_t last_difference(const char* a, const char* b, std::size_t n) {
    // The ranges must differ somewhere: with equal ones n would reach 0 and n - 1 would wrap
    // around.
    while (n > 0 && a[n - 1] == b[n - 1]) {
        --n;
    }
    return n - 1;
}

}  // namespace

Content::Content(int fd, std::string what, off_t size, off_t shift)
    : fd_(fd), what_(std::move(what)), size_(size), shift_(shift) {}

Content::Content(std::string_view memory)
    : memory_(memory), size_(static_cast<off_t>(memory.size())) {}

void Content::read(char* into, std::size_t n, off_t at) const {
    if (fd_ < 0) {
        std::memcpy(into, memory_.data() + at, n);
        return;
    }
    read_all_at(fd_, into, n, at + shift_, what_);
}

Difference find_change(int fd, const std::string& what, const Content& next) {
    Difference c;
    c.old_size = size_of(fd, what);
    c.new_size = next.size();
    c.end = c.new_size;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
        return c;  // offset 0: all of the new content
    }
    const off_t common = std::min(c.old_size, c.new_size);
    PageBuffer old = page_buffer_for(common);
    PageBuffer now = page_buffer_for(common);
    bool found = false;
    off_t at = 0;
    while (at < common) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, common - at));
        read_all_at(fd, old.get(), n, at, what);
        next.read(now.get(), n, at);
        if (std::memcmp(old.get(), now.get(), n) != 0) {
            if (!found) {
                auto diff = std::mismatch(old.get(), old.get() + n, now.get());
                c.offset = at + (diff.first - old.get());
                found = true;
                // With equal lengths the scan goes on to find the last difference; otherwise end
                // stays at new_size.
                if (c.old_size != c.new_size) {
                    return c;  // everything after it is written
                }
            }
            // Each later chunk that differs moves end on, so the last one decides. It is
            // exclusive: a last difference at index 9 of the chunk at 0 gives 10.
            c.end = at + static_cast<off_t>(last_difference(old.get(), now.get(), n)) + 1;
        }
        at += static_cast<off_t>(n);
    }
    // The common part is equal. Growing from 4 to 6 bytes gives the range 4 to 6; shrinking from 6
    // to 4 gives the empty range 4 to 4, leaving only the cut.
    if (!found) {
        c.offset = common;
        c.end = c.new_size;
    }
    return c;
}

void write_change(int fd, const std::string& what, const Difference& change, const Content& next) {
    // A shorter content is cut first: should the cut fail, nothing has
    // changed; should the writing fail after it, the journal completes it.
    const bool shorter = change.new_size < change.old_size;
    if (shorter && ::ftruncate(fd, change.new_size) != 0) {
        throw could_not("write " + what, errno);
    }
    PageBuffer chunk = page_buffer_for(change.count());
    for (off_t at = change.offset; at < change.end;) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(CHUNK, change.end - at));
        next.read(chunk.get(), n, at);
        write_all_at(fd, {chunk.get(), n}, at, what);
        at += static_cast<off_t>(n);
    }
    if (!shorter && ::ftruncate(fd, change.new_size) != 0) {
        throw could_not("write " + what, errno);
    }
}

}  // namespace quillet
