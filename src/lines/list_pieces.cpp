#include "lines/list_pieces.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "lines/batch_list.hpp"
#include "lines/list_scan.hpp"
#include "password/hash_all.hpp"

namespace quillet {
namespace {

// An entry line of a piece, by offsets: its user at `at` in the list, its
// password after the user's ':'.
struct Found {
    std::size_t at;
    std::uint32_t user;
    std::uint32_t size;  // the password's bytes
    int line;            // its number within its piece, from 1
};

struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    int lines = 0;  // the lines it holds (when none is refused)
    std::vector<Found> found;
    std::vector<std::uint64_t> prints;  // the fingerprint of each user
    int refused = 0;                    // its first bad line within it; 0: none
    std::string why;
    int lines_before = 0;        // the lines of the pieces before it
    std::size_t first_entry = 0;  // the entries of the pieces before it
};

// The pieces of [0, size): each ends after the first LF at or after its
// share's end (the last at the end of the list); a piece may be empty.
std::vector<Piece> cut(const char* data, std::size_t size, std::size_t count) {
    std::vector<Piece> pieces(count);
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        pieces[k].begin = at;
        if (k + 1 == count) {
            at = size;
        } else if (const std::size_t from = std::max(at, size / count * (k + 1)); from < size) {
            const void* lf = std::memchr(data + from, '\n', size - from);
            at = lf == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
        }
        pieces[k].end = at;
    }
    return pieces;
}

std::uint64_t fingerprint(std::string_view user) {
    return std::hash<std::string_view>{}(user);
}

// The lines of one piece, each checked alone, up to its first bad one.
void scan_piece(char* data, Piece& p, bool list_start) {
    const std::size_t guess = (p.end - p.begin) / 16 + 1;
    p.found.reserve(guess);
    p.prints.reserve(guess);
    char* at = data + p.begin;
    char* const end = data + p.end;
    for (int number = 1; at < end; ++number) {
        char* lf = static_cast<char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        char* stop = lf == nullptr ? end : lf;
        ListEntry e;
        if (std::string why = list_line(at, stop, list_start && number == 1, e); !why.empty()) {
            p.refused = number;
            p.why = std::move(why);
            return;
        }
        if (e.password != nullptr) {
            const char* user = e.password - 1 - e.user.size();
            p.found.push_back({static_cast<std::size_t>(user - data),
                               static_cast<std::uint32_t>(e.user.size()),
                               static_cast<std::uint32_t>(e.size), number});
            p.prints.push_back(fingerprint(e.user));
        }
        at = lf == nullptr ? end : lf + 1;
        p.lines = number;
    }
}

// The entries checked against each other: those before the first bad line,
// and no more than one past the limit.
struct Checked {
    const std::vector<Piece>& pieces;
    const char* data;
    std::size_t count;

    // The piece of entry `entry` of the list, and its index there.
    std::pair<std::size_t, std::size_t> where(std::size_t entry) const {
        const auto after = std::upper_bound(
            pieces.begin(), pieces.end(), entry,
            [](std::size_t e, const Piece& p) { return e < p.first_entry; });
        const auto k = static_cast<std::size_t>(after - pieces.begin()) - 1;
        return {k, entry - pieces[k].first_entry};
    }
    std::string_view user(std::pair<std::size_t, std::size_t> at) const {
        const Found& f = pieces[at.first].found[at.second];
        return {data + f.at, f.user};
    }
    int line(std::pair<std::size_t, std::size_t> at) const {
        return pieces[at.first].lines_before + pieces[at.first].found[at.second].line;
    }
};

// The first of the checked entries whose user is listed before, among those
// whose fingerprint falls to `shard` of `shards`: a user's entries all fall
// to one shard, so the first of all the shards' is the list's first.
struct Twice {
    std::size_t entry = static_cast<std::size_t>(-1);
    int line = 0;
    int first = 0;
    std::string_view user;
};

constexpr std::uint64_t HIGH = 0xFFFFFFFF00000000U;

// The entries one thread fills.
constexpr std::size_t FILL_SHARE = 32768;

Twice find_twice(const Checked& c, std::size_t shard, std::size_t shards) {
    std::size_t slots = 64;
    while (slots < 2 * (c.count / shards + 1)) {
        slots *= 2;
    }
    // 0: empty; else the fingerprint's high half and 1 + the entry's index
    std::vector<std::uint64_t> table(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::size_t k = 0; k < c.pieces.size() && c.pieces[k].first_entry < c.count; ++k) {
        const Piece& p = c.pieces[k];
        const std::size_t checked = std::min(p.found.size(), c.count - p.first_entry);
        for (std::size_t i = 0; i < checked; ++i) {
            const std::uint64_t print = p.prints[i];
            if (((print & ~HIGH) * shards) >> 32 != shard) {  // the low half's share
                continue;
            }
            std::size_t slot = static_cast<std::size_t>(print >> 32) & mask;
            for (; table[slot] != 0; slot = (slot + 1) & mask) {
                if ((table[slot] & HIGH) == (print & HIGH)) {
                    const auto other = c.where((table[slot] & ~HIGH) - 1);
                    if (c.user(other) == c.user({k, i})) {
                        return {p.first_entry + i, c.line({k, i}), c.line(other), c.user({k, i})};
                    }
                }
            }
            table[slot] = (print & HIGH) | (p.first_entry + i + 1);
        }
    }
    return {};
}

// The pages of the room of `entries` touched, the part `part` of `parts`, so
// that the faults are taken on all processors rather than by its filling.
void touch(std::vector<ListEntry>& entries, std::size_t part, std::size_t parts) {
    const std::size_t bytes = entries.capacity() * sizeof(ListEntry);
    const std::size_t from = bytes / parts * part;
    const std::size_t to = part + 1 == parts ? bytes : bytes / parts * (part + 1);
    std::memset(reinterpret_cast<char*>(entries.data()) + from, 0, to - from);
}

// Each piece's first line and entry numbered; the number of entries.
std::size_t numbered(std::vector<Piece>& pieces) {
    int lines = 0;
    std::size_t entries = 0;
    for (Piece& p : pieces) {
        p.lines_before = lines;
        p.first_entry = entries;
        lines += p.lines;
        entries += p.found.size();
    }
    return entries;
}

}  // namespace

std::size_t list_pieces(std::size_t size, unsigned threads) {
    if (size < 2 * LIST_PIECE_LEAST) {
        return 1;
    }
    return std::min<std::size_t>(size / LIST_PIECE_LEAST,
                                 std::size_t{4} * workers(size, threads));
}

std::vector<ListEntry> scan_pieces(SecretBuffer& text, std::string_view title,
                                   std::size_t pieces, unsigned threads) {
    char* const data = text.data();
    std::vector<Piece> cuts = cut(data, text.size(), std::max<std::size_t>(1, pieces));
    for_each_index(cuts.size(), threads,
                   [&](std::size_t k, unsigned) { scan_piece(data, cuts[k], k == 0); });
    // The pieces after the first that holds a bad line do not count.
    const auto refused = std::find_if(cuts.begin(), cuts.end(), [](const Piece& p) { return p.refused != 0; });
    if (refused != cuts.end()) {
        cuts.erase(refused + 1, cuts.end());
    }
    const std::size_t total = numbered(cuts);
    const Checked checked{cuts, data, std::min(total, LIST_ENTRY_LIMIT + 1)};
    const std::size_t shards = workers(checked.count, threads);
    std::vector<Twice> twice(shards);
    std::vector<ListEntry> entries;
    if (refused == cuts.end() && total <= LIST_ENTRY_LIMIT) {
        entries.reserve(total);
    }
    for_each_index(shards, shards, [&](std::size_t s, unsigned) {
        twice[s] = find_twice(checked, s, shards);
        if (entries.capacity() != 0) {
            touch(entries, s, shards);
        }
    });
    const auto first = std::min_element(twice.begin(), twice.end(), [](const Twice& a, const Twice& b) { return a.entry < b.entry; });
    if (first->line != 0) {
        throw listed_twice(first->line, title, first->user, first->first);
    }
    if (total > LIST_ENTRY_LIMIT) {
        throw too_many_entries(title);
    }
    if (refused != cuts.end()) {
        throw list_line_failure(refused->lines_before + refused->refused, title, refused->why);
    }
    entries.resize(total);
    // Little work for each entry: fewer threads, each started costs more.
    const unsigned fillers = workers(total / FILL_SHARE + 1, threads);
    for_each_index(cuts.size(), fillers, [&](std::size_t k, unsigned) {
        const Piece& p = cuts[k];
        for (std::size_t i = 0; i < p.found.size(); ++i) {
            const Found& f = p.found[i];
            ListEntry& e = entries[p.first_entry + i];
            e.line = p.lines_before + f.line;
            e.user.assign(data + f.at, f.user);
            e.password = data + f.at + f.user + 1;
            e.size = f.size;
        }
    });
    return entries;
}

}  // namespace quillet
