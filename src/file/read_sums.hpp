// The CRC-32C of the password file's bytes taken as the line loop reads them
// (a ReadTap of its Reader, buffered_io.hpp), so that the journal of a change
// in place has its checksums of the bytes around the change without a second
// read of the file (journal_record.hpp).
//
// Calling sequence, with the file's lock held from before the read on:
//     ReadSums sums;
//     Reader in(fd, what);
//     in.tap(&sums);
//     ... the line loop reads the file to its end ...
//     if (sums.covers(size)) { crc = sums.crc_of(Content(fd, what, size), from, to); }
//
// Each read is kept as its offset, length and CRC-32C (some thousands for a
// file of gigabytes); a range's CRC is joined from those of the reads within
// it, and only the bytes of the at most two reads that the range cuts are
// read again. Reading them throws as Content::read does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "file/change.hpp"
#include "lines/buffered_io.hpp"

namespace quillet {

class ReadSums final : public ReadTap {
public:
    void took(std::string_view bytes, off_t at) override;

    // Whether the reads seen took the bytes [0, size) and no others, each
    // once, in order.
    bool covers(off_t size) const;
    // The CRC-32C of the bytes [from, to) of `file`, the file the reads took
    // (covers() true for its size).
    std::uint32_t crc_of(const Content& file, off_t from, off_t to) const;

private:
    struct Span {
        off_t at = 0;
        off_t size = 0;
        std::uint32_t crc = 0;
    };
    std::vector<Span> spans_;
    bool in_order_ = true;
};

}  // namespace quillet
