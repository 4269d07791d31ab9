// The lines of a batch list split and checked as they arrive: what
// batch_list.hpp's read_list() and parse_list() are made of. The rules (line
// ends, skipped lines, the checks and their messages, the limits) are those
// of batch_list.hpp.
//
// Calling sequence:
//   ListScan scan(text, title);
//   ... append bytes to `text`; scan.scan(false) after each piece ...
//   *text.grow(0) = '\0'; scan.scan(true);   // the end: the last line too
//   std::vector<ListEntry> listed = scan.entries();
// scan() throws the Failure of the first bad line (or of a list too large)
// as soon as that line is whole in `text`, or as soon as more of it is there
// than a line may hold; it writes a NUL over the line end of each entry line.
// After a failure the scan is not to be used again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lines/secret_buffer.hpp"

namespace quillet {

struct ListEntry;
class Failure;

// The Failure "Line <line> of <title>: <reason>" of a bad line of a list.
Failure list_line_failure(int line, std::string_view title, std::string_view reason);

class ListScan {
public:
    ListScan(SecretBuffer& text, std::string_view title);

    // Checks the lines that are whole in `text` (at the end, all of them).
    void scan(bool at_end);

    // The entries found, their passwords pointing into `text`; once, after
    // scan(true).
    std::vector<ListEntry> entries();

private:
    void take(char* line, char* stop);

    SecretBuffer& text_;
    std::string title_;
    std::size_t done_ = 0;  // the offset of the first byte not scanned
    int number_ = 0;        // the number of the last line scanned
    std::vector<ListEntry> entries_;
    std::vector<std::size_t> passwords_;  // where each entry's password begins
    std::unordered_map<std::string, int> first_line_;
};

}  // namespace quillet
