// `quillet --check=FILE`: an audit of the password file that changes nothing.
//
// Under a shared lock (lock_for_reading in file_lock.hpp) every line is
// read; each entry line gives one report line per finding on standard
// output, in file order, "Line N: user USER: REASON.", USER written as
// printable() (entry_view.hpp) gives it. The reasons, in this order:
//   "no ':' in the line"
//   "listed again (first on line M)"         a name an earlier entry has
//   "malformed hash"                          neither a hash of the whole form
//                                             of a known method nor locked
//   "legacy method METHOD"                    see is_legacy (hash_policy.hpp)
//   "METHOD at cost COST is too cheap"        see is_too_cheap
//   "method METHOD, not WANTED"               with a wanted method only
//   "cost COST, below WANTED"                 with a wanted cost only, for a
//                                             hash of the wanted method
//   "METHOD cost COST is above MOST: each check costs K times as much as at
//   MOST"                                     see too_costly (hash_cost.hpp)
// A line longer than REPORT_LINE_LIMIT (entry_view.hpp) gives the one
// finding "line longer than 4096 bytes, not checked", its USER followed by
// "..." when the name was cut (a cut name counts for no later entry).
// A locked entry ('!' or '*' first) gives no finding, but its name counts
// for the entries after it. Then, unless quiet, one summary line: "K of N
// entries need attention." or "All N entries are fine." ("The 1 entry is
// fine." for one).
#pragma once

#include <optional>

#include "password/methods.hpp"

namespace quillet {

struct Command;

struct Audit {
    std::optional<Method> method;  // --method: the wanted method
    Method cost_method = Method::yescrypt;
    unsigned long cost = 0;  // --cost (of cost_method): the least wanted cost; 0: none
    bool quiet = false;
};

// What the command line asks of the audit.
Audit audit_of(const Command& command);

// Checks `file` and prints the report; status 0 when there is no finding,
// 2 when there is one or more. A file that cannot be opened or read, or a
// standard output that cannot be written, throws (status 1 through run()).
int check_mode(const char* file, const Audit& audit);

}  // namespace quillet
