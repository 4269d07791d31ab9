#include "lines/list_pieces.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "lines/batch_list.hpp"
#include "lines/list_piece.hpp"
#include "lines/list_scan.hpp"
#include "lines/work_stages.hpp"
#include "password/hash_all.hpp"

namespace quillet {
namespace {

// The entries checked against each other: those before the first bad line,
// and no more than one past the limit.
struct Checked {
    const std::vector<ListPiece>& pieces;
    const char* data;
    std::size_t count;

    // The piece of entry `entry` of the list, and its index there.
    std::pair<std::size_t, std::size_t> where(std::size_t entry) const {
        const auto after = std::upper_bound(
            pieces.begin(), pieces.end(), entry,
            [](std::size_t e, const ListPiece& p) { return e < p.first_entry; });
        const auto k = static_cast<std::size_t>(after - pieces.begin()) - 1;
        return {k, entry - pieces[k].first_entry};
    }
    std::string_view user(std::pair<std::size_t, std::size_t> at) const {
        const PieceEntry& f = pieces[at.first].found[at.second];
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


Twice find_twice(const Checked& c, std::size_t shard, std::size_t shards) {
    std::size_t slots = 64;
    while (slots < 2 * (c.count / shards + 1)) {
        slots *= 2;
    }
    // 0: empty; else the fingerprint's high half and 1 + the entry's index
    std::vector<std::uint64_t> table(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::size_t k = 0; k < c.pieces.size() && c.pieces[k].first_entry < c.count; ++k) {
        const ListPiece& p = c.pieces[k];
        for (std::size_t j = p.starts[shard]; j < p.starts[shard + 1]; ++j) {
            const std::size_t i = p.order[j];
            if (p.first_entry + i >= c.count) {
                break;
            }
            const std::uint64_t print = p.prints[i];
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
std::size_t numbered(std::vector<ListPiece>& pieces) {
    int lines = 0;
    std::size_t entries = 0;
    for (ListPiece& p : pieces) {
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

namespace {

// The three stages of a scan in pieces, and what passes between them.
struct Scan {
    char* data;
    std::string_view title;
    std::vector<ListPiece> cuts;
    Stage lines;   // each piece's lines
    Stage twices;  // each shard's users listed twice, and the entries' room
    Stage fill;    // each piece's entries
    std::once_flag checks_once;
    std::once_flag fill_once;
    std::size_t total = 0;
    std::vector<ListPiece>::iterator refused;
    std::vector<Twice> twice;
    std::vector<ListEntry> entries;
    std::exception_ptr failure;

    Scan(char* d, std::string_view t, std::vector<ListPiece> c, std::size_t shards)
        : data(d), title(t), cuts(std::move(c)), lines(cuts.size()), twice(shards) {}

    Checked checked() const { return {cuts, data, std::min(total, LIST_ENTRY_LIMIT + 1)}; }

    // Each thread's part.
    void work() {
        lines.run([&](std::size_t k) { scan_piece(data, cuts[k], k == 0, twice.size()); });
        std::call_once(checks_once, [&] { guarded([&] { before_twices(); }); });
        twices.run([&](std::size_t s) {
            twice[s] = find_twice(checked(), s, twice.size());
            if (entries.capacity() != 0) {
                touch(entries, s, twice.size());
            }
        });
        std::call_once(fill_once, [&] { guarded([&] { before_fill(); }); });
        fill.run([&](std::size_t k) { fill_piece(cuts[k]); });
    }

    template <class Step>
    void guarded(const Step& step) {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // The pieces after the first that holds a bad line do not count.
    void before_twices() {
        if (std::exception_ptr e = lines.error()) {
            std::rethrow_exception(e);
        }
        refused = std::find_if(cuts.begin(), cuts.end(), [](const ListPiece& p) { return p.refused != 0; });
        if (refused != cuts.end()) {
            cuts.erase(refused + 1, cuts.end());  // `refused` stays valid
        }
        total = numbered(cuts);
        if (refused == cuts.end() && total <= LIST_ENTRY_LIMIT) {
            entries.reserve(total);
        }
        twices.set(twice.size());
    }

    // The first failure in line order, thrown; else the entries made.
    void before_fill() {
        if (failure) {
            return;
        }
        if (std::exception_ptr e = twices.error()) {
            std::rethrow_exception(e);
        }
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
        fill.set(cuts.size());
    }

    void fill_piece(const ListPiece& p) {
        for (std::size_t i = 0; i < p.found.size(); ++i) {
            const PieceEntry& f = p.found[i];
            ListEntry& e = entries[p.first_entry + i];
            e.line = p.lines_before + f.line;
            e.user.assign(data + f.at, f.user);
            e.password = data + f.at + f.user + 1;
            e.size = f.size;
        }
    }
};

}  // namespace

std::vector<ListEntry> scan_pieces(SecretBuffer& text, std::string_view title,
                                   std::size_t pieces, unsigned threads) {
    std::vector<ListPiece> cuts = cut_list(text.data(), text.size(), std::max<std::size_t>(1, pieces));
    const unsigned helpers = workers(cuts.size(), threads);
    Scan scan(text.data(), title, std::move(cuts), helpers);
    // The threads are started once for all three stages: each costs more
    // to start than a piece's share of the work.
    for_each_index(helpers, helpers, [&](std::size_t, unsigned) { scan.work(); });
    if (scan.failure) {
        std::rethrow_exception(scan.failure);
    }
    if (std::exception_ptr e = scan.fill.error()) {
        std::rethrow_exception(e);
    }
    return std::move(scan.entries);
}

}  // namespace quillet
