#include "file/read_sums.hpp"

#include <algorithm>

#include "base/page_buffer.hpp"
#include "file/crc32c.hpp"

namespace quillet {

namespace {

// The pieces the reads are marked in: a range's ends cut at most two of them.
constexpr std::size_t PIECE = std::size_t{64} * 1024;

}  // namespace

void ReadSums::took(std::string_view bytes, off_t at) {
    in_order_ = in_order_ && at == marks_.back().end;
    for (std::size_t done = 0; done < bytes.size(); done += PIECE) {
        const std::string_view piece = bytes.substr(done, PIECE);
        marks_.push_back({marks_.back().end + static_cast<off_t>(piece.size()),
                          crc32c(marks_.back().crc, piece)});
    }
}

bool ReadSums::covers(off_t size) const {
    return in_order_ && marks_.back().end == size;
}

std::uint32_t ReadSums::crc_of(const Content& file, off_t from, off_t to) const {
    const auto by_end = [](const Mark& m, off_t at) { return m.end < at; };
    // p: the first mark at or after `from`; q: the last at or before `to`.
    const auto p = std::lower_bound(marks_.begin(), marks_.end(), from, by_end);
    auto q = std::lower_bound(marks_.begin(), marks_.end(), to, by_end);
    if (q == marks_.end() || q->end > to) {
        --q;
    }
    const PageBuffer cut = page_buffer(PIECE);
    const auto reread = [&](std::uint32_t crc, off_t begin, off_t end) {
        const auto n = static_cast<std::size_t>(end - begin);
        file.read(cut.get(), n, begin);
        return crc32c(crc, {cut.get(), n});
    };
    if (p == marks_.end() || p > q) {
        return reread(0, from, to);  // within one piece
    }
    const std::uint32_t head = reread(0, from, p->end);
    // [p, q) from the marks: crc(A B) = crc(A) x^(8 |B|) + crc(B).
    const auto middle = static_cast<std::uint64_t>(q->end - p->end);
    const std::uint32_t between = q->crc ^ crc32c_joined(p->crc, 0, middle);
    return reread(crc32c_joined(head, between, middle), q->end, to);
}

}  // namespace quillet
