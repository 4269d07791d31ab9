/*
 * Hashes names to 32-bit tags and manages the slot table that holds them: its mapping, its first
 * size and its growth. Growth fills a second table beside the first and swaps it in when complete,
 * so a failed mapping leaves the kept lines untouched.
 */
#include "lines/first_lines.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

#include "lines/name_hash.hpp"

namespace quillet {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

}  // namespace

std::uint32_t FirstLines::fingerprint(std::string_view name) {
    const std::uint64_t h = name_hash(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

FirstLines::Slots::Slots(std::size_t size) : size_(size) {
    mapped_ = size * sizeof(std::uint64_t);
    if (mapped_ >= HUGE_PAGE) {
        mapped_ = (mapped_ + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    }
    void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    if (mapped_ >= HUGE_PAGE) {
        (void)::madvise(p, mapped_, MADV_HUGEPAGE);  // a hint: without it, small pages
    }
    data_ = static_cast<std::uint64_t*>(p);
}

FirstLines::Slots::~Slots() {
    if (data_ != nullptr) {
        ::munmap(data_, mapped_);
    }
}

void FirstLines::Slots::swap(Slots& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
}

void FirstLines::reserve(std::size_t names, std::size_t most) {
    // The extra 100 makes up for the rounded-down division: 1000 names give 14 * 100 + 100 = 1500
    // slots.
    const std::size_t slots = std::min(names / RESERVE_PERCENT * 100 + 100, most);
    if (slots_.empty() && slots > 1024) {
        slots_ = Slots(slots);
    }
}

void FirstLines::make_room() {
    if ((used_ + 1) * 100 <= slots_.size() * LOAD_PERCENT) {
        return;
    }
    const std::size_t slots = slots_.empty() ? 1024 : slots_.size() * GROWTH_PERCENT / 100;
    Slots grown(slots);
    for (const std::uint64_t slot : slots_) {
        // Line numbers start at 1, so a kept slot is nonzero even when its tag is 0.
        if (slot == 0) {
            continue;
        }
        // The home depends on the table size, so each slot is placed anew; its tag is enough, the
        // name is not needed.
        std::size_t at = home(static_cast<std::uint32_t>(slot >> 32), slots);
        while (grown[at] != 0) {
            at = at + 1 == slots ? 0 : at + 1;
        }
        grown[at] = slot;
    }
    slots_ = std::move(grown);
}

}  // namespace quillet
