#include "file/replace_way.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/failure.hpp"
#include "base/page_buffer.hpp"
#include "file/file_metadata.hpp"
#include "file/mounts.hpp"

namespace quillet {
namespace {

// Whether writing `c` in place leaves every byte that stays where it was, so
// that a reader sees each line whole: a change of the same length, an
// append, or a cut at the end.
bool moves_nothing(const Difference& c) {
    return c.old_size == c.new_size || c.offset >= std::min(c.old_size, c.new_size);
}

// Whether the old content can be read through `pw`.
bool reads(const Fd& pw) {
    const int flags = ::fcntl(pw.get(), F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

// The bytes of `word` that are '\n', each as its high bit, exactly: a byte
// next to a line end is never taken for one.
std::uint64_t line_ends(std::uint64_t word) {
    constexpr std::uint64_t LINE_FEEDS = 0x0A0A0A0A0A0A0A0AU;
    constexpr std::uint64_t LOW_BITS = 0x7F7F7F7F7F7F7F7FU;
    const std::uint64_t x = word ^ LINE_FEEDS;  // a line end is now a zero byte
    return ~(((x & LOW_BITS) + LOW_BITS) | x | LOW_BITS);
}

// Whether the `n` bytes at `a` and those at `b` have their line ends at the
// same offsets; eight bytes at a time.
bool same_line_ends(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (line_ends(x) != line_ends(y)) {
            return false;
        }
    }
    for (; i < n; ++i) {
        if ((a[i] == '\n') != (b[i] == '\n')) {
            return false;
        }
    }
    return true;
}

// For a change of the same length: whether every line keeps its place, the
// old and the new bytes of the change having their line ends at the same
// offsets, so that writing it in place changes bytes only inside the lines
// that change (a batch in which one entry grows and another shrinks by as
// much moves the lines between them, and goes by rename).
bool lines_stay(const Fd& pw, const char* file, const Content& next, const Difference& c) {
    if (!reads(pw)) {
        return false;
    }
    const Content old(pw.get(), passwd_file(file), c.old_size);
    constexpr std::size_t CHUNK = BULK_SIZE;
    const PageBuffer was = page_buffer_for(c.end - c.offset);
    const PageBuffer now = page_buffer_for(c.end - c.offset);
    for (off_t at = c.offset; at < c.end;) {
        const auto n = static_cast<std::size_t>(std::min<off_t>(CHUNK, c.end - at));
        old.read(was.get(), n, at);
        next.read(now.get(), n, at);
        if (!same_line_ends(was.get(), now.get(), n)) {
            return false;
        }
        at += static_cast<off_t>(n);
    }
    return true;
}

}  // namespace

bool can_rename(const OpenFile& pw, const char* file) {
    struct stat st {};
    if (::fstat(pw.get(), &st) != 0) {
        throw could_not("write " + passwd_file(file), errno);
    }
    return st.st_nlink <= 1 && !mounted(pw.get()) && attributes_readable(pw.get());
}

Way choose_way(const OpenFile& pw, const char* file, const Difference& change, const Content& next,
               bool in_place) {
    const bool stays =
        in_place || (moves_nothing(change) && (change.old_size != change.new_size ||
                                               lines_stay(pw, file, next, change)));
    return !stays && can_rename(pw, file) ? Way::by_rename : Way::in_place;
}

}  // namespace quillet
