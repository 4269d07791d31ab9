// Which line each entry name of a file was first seen on, for a report that
// tells "listed again (first on line M)", kept in little memory: per name
// only a 32-bit fingerprint of it and its line number, 8 bytes, in an
// open-addressing table (linear probing) that is at most LOAD_PERCENT full
// and grows by GROWTH_PERCENT: at most about 23 bytes per name at the peak of
// a growth, when the old and the new table are both held.
//
// The names themselves are not kept: when a name's fingerprint is one an
// earlier line has, the caller is asked whether that line's name is the same
// (for instance by reading the line again, line_marks.hpp). So two names
// whose fingerprints meet are never taken for one, and a name is never kept
// twice; only names that meet cost a question, true repeats and fingerprint
// collisions (about 1 in 2^32 per probe).
//
// Calling sequence: FirstLines lines; then for each entry, in file order,
//   if (std::uint32_t m = lines.first_or_add(name, number, same)) ... line m had it
// Failures: only for want of memory (std::bad_alloc); the set is then as it
// was before the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillet {

class FirstLines {
public:
    // The fingerprint of a name (the hash tests may replace, to make names meet).
    using Fingerprint = std::uint32_t (*)(std::string_view name);
    static std::uint32_t fingerprint(std::string_view name);

    static constexpr std::size_t LOAD_PERCENT = 85;
    static constexpr std::size_t GROWTH_PERCENT = 140;

    explicit FirstLines(Fingerprint of = fingerprint) : of_(of) {}

    // The first line (from 1) on which `name` was seen, when one was; else
    // `number` (at least 1) is kept for it and 0 is returned. same(m) tells
    // whether the name of line m is `name`; it is called only for the
    // earlier lines whose names have the fingerprint of `name`.
    template <class Same>
    std::uint32_t first_or_add(std::string_view name, std::uint32_t number, Same&& same) {
        return first_or_add(ahead(name), number, same);
    }

    // The same in two steps, so that other work can be done while the slot
    // of `name` is fetched from memory: ahead(name) before that work, then
    // first_or_add with what it gave. Several may wait between the two (the
    // names in file order through both): the table then passes LOAD_PERCENT
    // by at most as many names, and never fills (it has 1024 slots or more).
    struct Ahead {
        std::uint32_t tag;
    };
    Ahead ahead(std::string_view name) {
        make_room();
        const std::uint32_t tag = of_(name);
        __builtin_prefetch(&slots_[home(tag, slots_.size())], 1);
        return {tag};
    }
    template <class Same>
    std::uint32_t first_or_add(Ahead ahead, std::uint32_t number, Same&& same) {
        const std::uint32_t tag = ahead.tag;
        for (std::size_t at = home(tag, slots_.size());; at = next(at)) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) {
                slots_[at] = (std::uint64_t{tag} << 32) | number;
                ++used_;
                return 0;
            }
            if (static_cast<std::uint32_t>(slot >> 32) == tag &&
                same(static_cast<std::uint32_t>(slot))) {
                return static_cast<std::uint32_t>(slot);
            }
        }
    }

    // Makes room for `names` names at once, the table then at most
    // RESERVE_PERCENT full, but for no more slots than `most`: a guess that
    // saves the growths (each moves every name). Only before the first name.
    static constexpr std::size_t RESERVE_PERCENT = 70;
    void reserve(std::size_t names, std::size_t most);

    // How many names are kept.
    std::size_t size() const { return used_; }

private:
    // The first slot to look at for `tag` in a table of `size` slots.
    static std::size_t home(std::uint32_t tag, std::size_t size) {
        return static_cast<std::size_t>((std::uint64_t{tag} * size) >> 32);
    }
    std::size_t next(std::size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }
    void make_room();  // grows the table when one more name would pass the load

    // Zeroed slots straight from the kernel (mmap), in huge pages where it
    // gives them: a look-up then seldom misses the TLB as well as the cache.
    class Slots {
    public:
        Slots() = default;
        explicit Slots(std::size_t size);
        Slots(Slots&& other) noexcept { swap(other); }
        Slots& operator=(Slots&& other) noexcept {
            swap(other);
            return *this;
        }
        Slots(const Slots&) = delete;
        Slots& operator=(const Slots&) = delete;
        ~Slots();
        std::uint64_t& operator[](std::size_t i) { return data_[i]; }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        std::uint64_t* begin() const { return data_; }
        std::uint64_t* end() const { return data_ + size_; }

    private:
        void swap(Slots& other) noexcept;
        std::uint64_t* data_ = nullptr;
        std::size_t size_ = 0;
        std::size_t mapped_ = 0;  // bytes
    };

    Fingerprint of_;
    Slots slots_;  // fingerprint << 32 | line; 0: free
    std::size_t used_ = 0;
};

}  // namespace quillet
