#include "lines/first_lines.hpp"

#include <functional>

namespace quillet {

std::uint32_t FirstLines::fingerprint(std::string_view name) {
    const std::uint64_t h = std::hash<std::string_view>{}(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void FirstLines::make_room() {
    if ((used_ + 1) * 100 <= slots_.size() * LOAD_PERCENT) {
        return;
    }
    const std::size_t size = slots_.empty() ? 1024 : slots_.size() * GROWTH_PERCENT / 100;
    std::vector<std::uint64_t> grown(size, 0);
    for (const std::uint64_t slot : slots_) {
        if (slot == 0) {
            continue;
        }
        std::size_t at = home(static_cast<std::uint32_t>(slot >> 32), size);
        while (grown[at] != 0) {
            at = at + 1 == size ? 0 : at + 1;
        }
        grown[at] = slot;
    }
    slots_.swap(grown);
}

}  // namespace quillet
