// The CRC-32C of the password file's bytes taken as the line loop reads them
// (a ReadTap of its Reader, buffered_io.hpp), so that the journal of a change
// in place has its checksums of the bytes around the change without a second
// read of the file (journal_record.hpp).
//
// Calling sequence, with the file's lock held from before the read on:
//     ReadSums sums;
//     Reader in(fd, what);
//     in.tap(sums.tap());
//     ... the line loop reads the file to its end ...
//     if (sums.covers(size)) { crc = sums.crc_of(Content(fd, what, size), from, to); }
//
// The reads are marked every 64 KiB with the CRC-32C of all the bytes before
// the mark (16 bytes a mark: 64 KB for a file of 250 MB); a range's CRC is
// worked out from the two marks within its ends (two joins, crc32c_joined),
// and only the bytes between an end and its mark, at most two pieces, are
// read again. Reading them throws as Content::read does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "file/change.hpp"
#include "lines/buffered_io.hpp"

namespace quillet {

class ReadSums {
public:
    // The bytes `bytes` at offset `at` were read.
    void took(std::string_view bytes, off_t at);
    // took() as a Reader's tap; the ReadSums must outlive the Reader.
    ReadTap tap() {
        return [this](std::string_view bytes, off_t at) { took(bytes, at); };
    }

    // Whether the reads seen took the bytes [0, size) and no others, each
    // once, in order.
    bool covers(off_t size) const;
    // The CRC-32C of the bytes [from, to) of `file`, the file the reads took
    // (covers() true for its size).
    std::uint32_t crc_of(const Content& file, off_t from, off_t to) const;

private:
    struct Mark {
        off_t end = 0;          // the bytes [0, end) were taken
        std::uint32_t crc = 0;  // their CRC-32C
    };
    std::vector<Mark> marks_{Mark{}};
    bool in_order_ = true;
};

}  // namespace quillet
