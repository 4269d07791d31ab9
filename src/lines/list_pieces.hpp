// A batch list that is all in memory, split and checked in pieces on all
// processors: the same entries, or the same Failure, as ListScan's line by
// line scan of it (list_scan.hpp).
//
// The pieces end at line ends. Each piece splits its lines, checks each of
// them alone (list_line() in list_scan.hpp: its length, its ':', its user
// name), takes the fingerprints of the names and keeps its first bad line
// (list_piece.hpp). Then the users listed twice are looked for in shards of
// the fingerprints, one shard on each thread, among the entries before the
// first bad line (and no more than one past LIST_ENTRY_LIMIT); the first
// failure in line order is thrown: a user listed twice, the number of
// entries, the piece's bad line, as in the line by line scan. The entries
// are made last. The threads are started once for it all.
//
// Calling sequence:
//   *text.grow(0) = '\0';                  // the list is whole
//   if (std::size_t n = list_pieces(text.size()); n > 1)
//       entries = scan_pieces(text, title, n);
// The entries' passwords point into `text`, each ended with a NUL written
// over its line end; `text` must not move afterwards. A Failure leaves the
// lines before the bad one with their NULs written, as the line by line scan
// does; nothing runs on after the call.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/secrets.hpp"

namespace quillet {

struct ListEntry;

// The least bytes of a piece.
inline constexpr std::size_t LIST_PIECE_LEAST = std::size_t{32} * 1024;

// How many pieces a list of `size` bytes is scanned in on `threads` threads
// (0: one per processor): 1 (scanned line by line) for a small list.
std::size_t list_pieces(std::size_t size, unsigned threads = 0);

// The entries of all of `text` (title: the list in messages), scanned in
// `pieces` pieces (at least 1) on up to `threads` threads (0: processors).
std::vector<ListEntry> scan_pieces(SecretBuffer& text, std::string_view title,
                                   std::size_t pieces, unsigned threads = 0);

}  // namespace quillet
