// Writing the new content over the old in place, through the journal: the
// way that keeps the file's inode, and so its links, its mounts and
// everything about it. replace_way.hpp chooses it; this unit does it.
//
// The steps, once the change from the old content is found (change.hpp) and
// the signals are held until the process ends:
//   1. room for the change is reserved (a full disk, or a new size past the
//      file size limit, leaves the file whole);
//   2. the journal of the change is written and synced, and its directory
//      (journal.hpp): beside the file when the file has one name, else (or
//      where none can be made there) in the shared place; a failure here
//      removes it and leaves the file whole. Where the shared place cannot
//      be used (it cannot be made, or another user could reserve or fill it),
//      "Could not use journal directory <dir>: <why>; writing passwd file
//      <file> without a journal." goes to standard error first;
//   3. the change is written into the file, which is cut to its new length
//      and synced; a failure here leaves the journal, and the Failure says
//      "...; the next run on it completes the change from <journal>";
//   4. the journal is removed and its directory synced, and only then the
//      file is closed, which lets the lock go.
// Where no journal can be made in either place, step 2 is skipped and the
// temporary file, if there is one, is synced, named and kept instead until
// the file is on disk: a failure at step 3 then says "...; its new content
// is kept in <name>". Without a temporary file (create mode) the file is
// written without a journal: a crash in step 3 may leave it part written.
#pragma once

#include <sys/types.h>

#include "base/fd.hpp"
#include "file/change.hpp"
#include "file/passwd_file.hpp"

namespace quillet {

class OwnedPath;
class ReadSums;
class TempFile;

// Whether a file of `size` bytes stays within the file size limit; a write
// past it would fail part way (EFBIG, and SIGXFSZ).
bool within_size_limit(off_t size);

// Makes room for the bytes of `change` before a byte of the file changes, so
// that a full disk (ENOSPC, EDQUOT) or a new size past the file size limit
// (EFBIG, RLIMIT_FSIZE) is found while the old content is still whole: then
// what room was got is given back, and the Failure is "Could not write passwd
// file <file>: <error>". Where the file system cannot reserve room, nothing
// is reserved and nothing fails.
void reserve(const Fd& fd, const Difference& change, const char* file);

// Steps 1 to 4 for `change` to `next` on the locked file `pw`, `next` being
// the content of the temporary file `tmp` (the holes that the change's bytes
// meet completed: tempfile.hpp). `tmp` is the one kept where no journal can
// be made, and is not removed here. `sums` holds the checksums of the line
// loop's reads of the file, from which the journal's are joined where they
// cover it (read_sums.hpp).
void write_in_place(OpenFile& pw, const char* file, const Difference& change, TempFile& tmp,
                    const Content& next, const ReadSums& sums);

// Steps 1 to 4 for `change` to `next` in memory (-c), with no temporary file
// to keep. When this run made the file (`created` armed), a failure at step 3
// removes the file and then its journal (the file was not there before; a
// crash instead leaves both, and the next run completes the file).
void write_in_place(OpenFile& pw, const char* file, const Difference& change, const Content& next,
                    OwnedPath& created);

}  // namespace quillet
