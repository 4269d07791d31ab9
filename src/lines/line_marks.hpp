// A line of a file read again by its number, without keeping the lines: the
// offset of every MARK_STEP-th line is kept as the file is read (8 bytes per
// MARK_STEP lines), and a line is found again by reading (pread, which leaves
// the descriptor's offset to the Reader that reads the file) from the mark
// before it. The file must not change in between (it is read under a lock).
//
// Calling sequence, with the lines read in order from 1 through a Reader:
//   LineMarks marks(fd, "passwd file /etc/pw");
//   for each line: marks.mark(number, in.offset()); getline_cut_hit_end(...) ...
//   marks.line(m, most)      the first `most` bytes of an earlier line m
// Failures: a read error throws "Could not read <what>: <error>". Of a file
// that ends before line m (it was changed under the lock), line() gives what
// it found, maybe nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

class LineMarks {
public:
    static constexpr std::uint32_t MARK_STEP = 64;

    LineMarks(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}

    // Line `number` (from 1, each in turn) begins at offset `at`.
    void mark(std::uint32_t number, off_t at) {
        if ((number - 1) % MARK_STEP == 0) {
            marks_.push_back(at);
        }
    }

    // The first `most` bytes (at least 1) of line `number`, a line already
    // marked, its line end counted: what getline_cut_hit_end (line_rules.hpp) gave.
    std::string line(std::uint32_t number, std::size_t most) const;

private:
    int fd_;
    std::string what_;
    std::vector<off_t> marks_;
};

}  // namespace quillet
