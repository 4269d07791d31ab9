#include "lines/list_piece.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "lines/batch_list.hpp"
#include "lines/list_scan.hpp"

namespace quillet {
namespace {

// The indexes of p.found by shard, each shard's in their order.
void sort_by_shard(ListPiece& p, std::size_t shards) {
    p.starts.assign(shards + 1, 0);
    for (const std::uint64_t print : p.prints) {
        ++p.starts[shard_of(print, shards) + 1];
    }
    for (std::size_t s = 0; s < shards; ++s) {
        p.starts[s + 1] += p.starts[s];
    }
    std::vector<std::uint32_t> next(p.starts.begin(), p.starts.end() - 1);
    p.order.resize(p.prints.size());
    for (std::size_t i = 0; i < p.prints.size(); ++i) {
        p.order[next[shard_of(p.prints[i], shards)]++] = static_cast<std::uint32_t>(i);
    }
}

}  // namespace

std::vector<ListPiece> cut_list(const char* data, std::size_t size, std::size_t count) {
    std::vector<ListPiece> pieces(count);
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        pieces[k].begin = at;
        if (k + 1 == count) {
            at = size;
        } else if (const std::size_t from = std::max(at, size / count * (k + 1)); from < size) {
            const void* lf = std::memchr(data + from, '\n', size - from);
            at = lf == nullptr ? size
                               : static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
        }
        pieces[k].end = at;
    }
    return pieces;
}

void scan_piece(char* data, ListPiece& p, bool list_start, std::size_t shards) {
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
            break;
        }
        if (e.password != nullptr) {
            const char* user = e.password - 1 - e.user.size();
            p.found.push_back({static_cast<std::size_t>(user - data),
                               static_cast<std::uint32_t>(e.user.size()),
                               static_cast<std::uint32_t>(e.size), number});
            p.prints.push_back(std::hash<std::string_view>{}(e.user));
        }
        at = lf == nullptr ? end : lf + 1;
        p.lines = number;
    }
    sort_by_shard(p, shards);
}

}  // namespace quillet
