// The record of a journal (journal.hpp tells its format): writing it, reading
// it back, and whether it fits the password file as a crash could have left
// it. The journal unit's own part; nothing else uses it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "file/change.hpp"
#include "file/read_sums.hpp"

namespace quillet::journal {

// What a journal records besides its bytes.
struct Record {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    Difference change;
    off_t old_end = 0;
    std::uint32_t prefix = 0;
    std::uint32_t suffix = 0;

    off_t old_count() const { return old_end - change.offset; }
    off_t body() const { return change.count() + old_count(); }
};

// The record of `change` to the file open for reading on `file` (named `what`
// in messages): its device and inode, the old end and the checksums of the
// bytes around the change, joined from `sums` where it covers the old content
// (the line loop's reads), else read. Failures throw "Could not read <what>:
// <error>".
Record record_of(const Difference& change, int file, const std::string& what,
                 const ReadSums* sums = nullptr);

// Writes the journal of `r` to `fd` (named `what`: "journal <path>"), its new
// bytes from `next` and its old ones from `old`, and syncs it. A failure
// throws as the I/O functions do (base/io.hpp): "Could not write <what>:
// <error>", or the failure to read `next` or `old`.
void write_record(int fd, const Record& r, const Content& next, const Content& old,
                  const std::string& what);

// The record of the journal of `size` bytes on `fd` (at `path`), when it is
// complete; reading failures throw "Could not read journal <path>: ...".
std::optional<Record> read_record(int fd, off_t size, const std::string& path);

// Whether the journal `r`, open on `journal`, was made for the file of `fs`,
// open for reading on `fd` (named `what`), and the file is in a state that
// writing the change can leave.
bool fits(const Record& r, int fd, const struct stat& fs, int journal, const std::string& what,
          const std::string& path);

}  // namespace quillet::journal
