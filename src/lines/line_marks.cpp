/*
 * Finds a marked line again by arithmetic and a short scan: the line number picks an offset at or
 * before it, and LFs are counted from there. The skip count and the bytes kept carry over from
 * block to block, so a line may straddle blocks.
 */
#include "lines/line_marks.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/failure.hpp"

namespace quillet {

std::string LineMarks::line(std::uint32_t number, std::size_t most) const {
    off_t at = marks_.at((number - 1) / MARK_STEP);
    std::uint32_t skip = (number - 1) % MARK_STEP;  // the lines before it
    std::array<char, 8192> block;
    std::string kept;
    for (;;) {
        const ssize_t n = ::pread(fd_, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw could_not("read " + what_, errno);
        }
        if (n == 0) {
            return kept;  // a last line without a line end (or a file cut under the lock)
        }
        at += n;
        const char* p = block.data();
        const char* end = p + n;
        for (; skip > 0 && p != end; --skip) {
            const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (lf == nullptr) {
                p = end;  // the line goes on in the next block
                break;
            }
            p = static_cast<const char*>(lf) + 1;
        }
        // The last skipped line may end exactly with the block; the wanted one then starts in the
        // next.
        if (skip > 0 || p == end) {
            continue;
        }
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* stop = lf == nullptr ? end : static_cast<const char*>(lf) + 1;
        kept.append(p, std::min(static_cast<std::size_t>(stop - p), most - kept.size()));
        if (lf != nullptr || kept.size() == most) {
            return kept;
        }
    }
}

}  // namespace quillet
