// How the new content of the password file replaces the old, chosen per run,
// so that readers that take no lock (web servers, proxies, PAM modules) only
// ever see a whole file:
//   - in place (in_place.hpp), through the journal, writing only the bytes
//     that change, when the change moves no byte that stays: the same
//     length, an append, or a cut at the end;
//   - otherwise by rename (renamed.hpp): a complete new file, with the old
//     one's owner, group, mode and attributes, renamed over it;
//   - in place all the same where a rename would lose something (a second
//     hard link, a mount, attributes the run cannot give, a directory it may
//     not write: renamed.hpp), or when the caller asks for it (--in-place).
//
// Calling sequence (file_lock.hpp opens and locks):
//   OpenFile pw = lock_for_update(file);
//   ... read pw, write the new content into tmp ...
//   replace_content(pw, file, tmp, difference, in_place);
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

namespace quillet {

class OwnedPath;
class ReadSums;
class TempFile;
struct Difference;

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
// the file changes by its destructor. `sums`, when given, holds the checksums
// of the line loop's reads of the file (read_sums.hpp): a journal's are then
// joined from them, without a second read of the file.
void replace_content(OpenFile& pw, const char* file, TempFile& tmp, const Difference& difference,
                     bool in_place = false, const ReadSums* sums = nullptr);

// `content` replaces the file's and is on disk before this returns. When this
// run made the file (`created` is armed), its directory entry is put on disk
// first (directory_sync.hpp; a failure there is "Could not write passwd file
// <file>: <error>", and `created` still armed).
void replace_content(OpenFile& pw, const char* file, std::string_view content, OwnedPath& created,
                     bool in_place = false);

}  // namespace quillet
