#include "file/read_sums.hpp"

#include <algorithm>

#include "base/page_buffer.hpp"
#include "file/crc32c.hpp"

namespace quillet {

void ReadSums::took(std::string_view bytes, off_t at) {
    const off_t next = spans_.empty() ? 0 : spans_.back().at + spans_.back().size;
    in_order_ = in_order_ && at == next;
    spans_.push_back({at, static_cast<off_t>(bytes.size()), crc32c(0, bytes)});
}

bool ReadSums::covers(off_t size) const {
    const off_t end = spans_.empty() ? 0 : spans_.back().at + spans_.back().size;
    return in_order_ && end == size;
}

std::uint32_t ReadSums::crc_of(const Content& file, off_t from, off_t to) const {
    std::uint32_t crc = 0;
    const auto first = std::upper_bound(spans_.begin(), spans_.end(), from,
                                        [](off_t at, const Span& s) { return at < s.at + s.size; });
    PageBuffer cut;
    for (auto s = first; s != spans_.end() && s->at < to; ++s) {
        const off_t begin = std::max(from, s->at);
        const off_t end = std::min(to, s->at + s->size);
        if (begin == s->at && end == s->at + s->size) {
            crc = crc32c_joined(crc, s->crc, static_cast<std::uint64_t>(s->size));
            continue;
        }
        // A read the range cuts: its part within the range, read again.
        const auto n = static_cast<std::size_t>(end - begin);
        if (!cut || n > BULK_SIZE) {
            cut = page_buffer(std::max(n, BULK_SIZE));
        }
        file.read(cut.get(), n, begin);
        crc = crc32c(crc, {cut.get(), n});
    }
    return crc;
}

}  // namespace quillet
