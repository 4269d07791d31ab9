// One piece of a batch list that is all in memory: its lines checked each
// alone, and its entries kept by offsets, as each thread of scan_pieces
// (list_pieces.hpp) makes them.
//
// Calling sequence:
//   std::vector<ListPiece> pieces = cut_list(data, size, count);
//   scan_piece(data, pieces[k], k == 0, shards);   // on any thread, each once
// scan_piece writes a NUL over the line end of each entry line, as the line
// by line scan does (list_line() in list_scan.hpp), and stops at the piece's
// first bad line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet {

// An entry line of a piece, by offsets: its user at `at` in the list, its
// password after the user's ':'.
struct PieceEntry {
    std::size_t at;
    std::uint32_t user;  // the user's bytes
    std::uint32_t size;  // the password's bytes
    int line;            // its number within its piece, from 1
};

struct ListPiece {
    std::size_t begin = 0;
    std::size_t end = 0;
    int lines = 0;  // the lines it holds (when none is refused)
    std::vector<PieceEntry> found;
    std::vector<std::uint64_t> prints;  // the fingerprint of each user
    // The indexes of `found` by shard (shard_of() of their prints), in their
    // order within each shard: shard s's are order[starts[s]] to
    // order[starts[s + 1]].
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> starts;
    int refused = 0;  // its first bad line within it; 0: none
    std::string why;
    int lines_before = 0;         // the lines of the pieces before it (the caller's)
    std::size_t first_entry = 0;  // the entries of the pieces before it (the caller's)
};

// The pieces of [0, size): each ends after the first LF at or after its
// share's end (the last at the end of the list); a piece may be empty.
std::vector<ListPiece> cut_list(const char* data, std::size_t size, std::size_t count);

// Splits and checks the lines of `p` (`list_start`: it is the first piece,
// whose first line may begin with a byte-order mark), up to its first bad
// one, and sorts its entries into `shards` shards.
void scan_piece(char* data, ListPiece& p, bool list_start, std::size_t shards);

// The shard of `shards` of a user's fingerprint: from its low half, so that
// the high half is left to place it within its shard.
inline std::size_t shard_of(std::uint64_t print, std::size_t shards) {
    return static_cast<std::size_t>(((print & 0xFFFFFFFFU) * shards) >> 32);
}

}  // namespace quillet
