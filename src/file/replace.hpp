// The new content of the password file put in the place of the old, by the
// way that replace_way.hpp chooses (in place, through the journal, or by
// rename), from one of two sources:
//   - the update through a temporary file that the line loop wrote, holes
//     and all (rewrite.hpp drives it: every mode that edits lines);
//   - the whole content in memory (-c, and --batch -c), for a file this run
//     may have made.
//
// Calling sequence (file_lock.hpp opens and locks):
//   OpenFile pw = lock_for_update(file);
//   ... read pw, write the new content into tmp ...
//   replace_content(pw, file, tmp, difference, in_place, sums);
//                                 // or (pw, file, content, created, in_place)
// The signals that interrupt::Hold holds are held from the start of
// replace_content until the process ends. The descriptor is closed, which
// lets the lock go, only once the new content is on disk; on a failure, when
// the process ends. What a failure leaves is told in in_place.hpp and
// renamed.hpp.
#pragma once

#include <string_view>

#include "base/fd.hpp"
#include "file/passwd_file.hpp"
#include "lines/difference.hpp"

namespace quillet {

class OwnedPath;
class ReadSums;
class TempFile;

// The content of `tmp` (written, not synced) replaces the file's, which is on
// disk before this returns. `difference` is where `tmp` differs from the
// file, as the line loop that wrote it found (line_copy.hpp: exact, or covering
// more): the change is taken from it, and the two are not read again to find
// it. A difference whose sizes are not those of the file and of `tmp` is not
// used: the change is then found by comparing them. The holes `tmp` may have
// (TempFile::copy_later) are copied from the file only where needed: into a
// new file, straight from the file; for a change in place, those that the
// change's bytes meet. `tmp` is removed at the end (TempFile::remove tells
// of one that will not go; the run has succeeded), and on a failure before
// the file changes by its destructor. `sums` holds the checksums of the line
// loop's reads of the file (read_sums.hpp): a journal's are joined from them,
// without a second read of the file, where they cover it.
void replace_content(OpenFile& pw, const char* file, TempFile& tmp, const Difference& difference,
                     bool in_place, const ReadSums& sums);

// `content` replaces the file's and is on disk before this returns. When this
// run made the file (`created` is armed), its directory entry is put on disk
// first (directory_sync.hpp; a failure there is "Could not write passwd file
// <file>: <error>", and `created` still armed).
void replace_content(OpenFile& pw, const char* file, std::string_view content, OwnedPath& created,
                     bool in_place = false);

}  // namespace quillet
