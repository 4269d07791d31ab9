// Recovering what a run that ended while it changed the password file left,
// before anything reads the file: first the unfinished new file of a rename
// is removed (renamed.hpp), then the journal beside the file and the one in
// the shared place (journal.hpp) are dealt with. "Recovered an interrupted
// update of passwd file <file>." goes to standard error when a complete one
// was applied, "Discarded the journal of an interrupted update of passwd file
// <file>: the file has changed since." when one did not fit the file and was
// removed unused.
//
// Calling sequence, the file locked and still named `file` (file_lock.hpp):
//   recover(pw, file);                         // under the exclusive lock, or
//   remove_unfinished(pw.at, st);              // under the shared lock:
//   if (left_to_recover(pw, st)) {
//       ... let the shared lock go, take the exclusive one, recover() ...
//   }
// Everything is looked for through the directory that holds the locked file
// (pw.at) and the shared places (journal.hpp), never by the file's name.
//
// A journal beside the file that cannot be read or applied fails the run and
// stays; one in the shared place that the run may not trust is left alone.
// What a failure leaves is journal.hpp's recover().
#pragma once

#include <sys/stat.h>

#include <string>

#include "file/passwd_file.hpp"

namespace quillet {

// Recovers the file open for writing on `pw`, named `file`, which the caller
// has locked exclusively. Fails with "Could not read passwd file <file>:
// <error>" when the file's status cannot be had, or with a failure of
// journal::recover (journal.hpp).
void recover(const OpenFile& pw, const char* file);

// Whether recover() has a journal to deal with: one beside the file (also
// when it cannot be looked at, so that recover() tells why), or one in a
// shared place for the file of status `st` that recover() would trust.
// Changes nothing; never fails.
bool left_to_recover(const OpenFile& pw, const struct stat& st);

}  // namespace quillet
