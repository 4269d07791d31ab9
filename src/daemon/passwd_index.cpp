/*
 * Turns the lines of a password file into one block of text, a list of places in it and a hash
 * table over that list. read feeds each entry to add and calls build_table once at the end,
 * because the table needs the final number of entries. find then walks the table without changing
 * anything.
 */
#include "daemon/passwd_index.hpp"

#include <bit>
#include <functional>
#include <limits>
#include <new>

#include "lines/buffered_io.hpp"
#include "lines/entry_line.hpp"
#include "lines/line_rules.hpp"
#include "password/hash.hpp"

namespace quillet {
namespace {

std::size_t slot_of(std::string_view name, std::size_t mask) {
    return std::hash<std::string_view>{}(name) & mask;
}

}  // namespace

PasswdIndex PasswdIndex::read(Reader& in) {
    PasswdIndex index;
    std::string line;
    for (;;) {
        const bool end = getline_hit_end(line, in);
        // Nothing follows the last newline. A last line without a newline also hits the end but
        // has text, so it is still added before the loop stops.
        if (end && line.empty()) {
            break;
        }
        const std::string_view text = line_text(line);
        if (const auto name = entry_name(text)) {
            index.add(*name, name->size() == text.size() ? std::string_view{} : hash_field(text));
        }
        if (end) {
            break;
        }
    }
    index.build_table();
    return index;
}

PasswdIndex PasswdIndex::from(std::string_view content) {
    Reader in(content);
    return read(in);
}

void PasswdIndex::add(std::string_view name, std::string_view hash) {
    if (name.empty() || name.size() > std::numeric_limits<std::uint32_t>::max() ||
        hash.size() > std::numeric_limits<std::uint32_t>::max()) {
        return;  // no user has an empty name, nor one of 4 GiB
    }
    // The table stores index + 1 in 32 bits with 0 for a free slot, so the count must stay below
    // that limit.
    if (entries_.size() == std::numeric_limits<std::uint32_t>::max() - 1) {
        throw std::bad_alloc();
    }
    // The place is an offset, not a pointer, because text_ moves as it grows.
    entries_.push_back({text_.size(), static_cast<std::uint32_t>(name.size()),
                        static_cast<std::uint32_t>(hash.size())});
    text_.append(name).append(1, ':').append(hash).append(1, '\0');
    // Entries hidden by an earlier one of the same name count here too.
    if (hash.starts_with("$y$")) {
        largest_memory_ = std::max(largest_memory_, hash_memory(hash));
    }
}

// An open-addressed table, at most half full; a later entry of a name that
// is in it already is left out of it.
void PasswdIndex::build_table() {
    // A power of two lets the mask stand in for a remainder: 3 entries get 16 slots, 9 get 32. At
    // least half the slots stay 0, which is what ends every probe.
    table_.assign(std::bit_ceil(std::max<std::size_t>(2 * entries_.size(), 16)), 0);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string_view name = name_of(entries_[i]);
        for (std::size_t s = slot_of(name, mask);; s = (s + 1) & mask) {
            if (table_[s] == 0) {
                table_[s] = static_cast<std::uint32_t>(i + 1);
                break;
            }
            if (name_of(entries_[table_[s] - 1]) == name) {
                break;  // the first entry of the name is the user's
            }
        }
    }
    text_.shrink_to_fit();
    entries_.shrink_to_fit();
}

std::optional<std::string_view> PasswdIndex::find(std::string_view user) const {
    // A default-made index has no table, and its mask would wrap round to the largest number.
    if (user.empty() || table_.empty()) {
        return std::nullopt;
    }
    const std::size_t mask = table_.size() - 1;
    for (std::size_t s = slot_of(user, mask); table_[s] != 0; s = (s + 1) & mask) {
        const Entry& e = entries_[table_[s] - 1];
        if (name_of(e) == user) {
            // Skips the name and its colon: for "ann:HASH" at 20 the hash starts at 24.
            return std::string_view{text_.data() + e.at + e.name_size + 1, e.hash_size};
        }
    }
    return std::nullopt;
}

std::size_t PasswdIndex::memory() const {
    return sizeof *this + text_.capacity() + entries_.capacity() * sizeof(Entry) +
           table_.capacity() * sizeof(std::uint32_t);
}

}  // namespace quillet
