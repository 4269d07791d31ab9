// Rewriting the password file's lines with an edit, as every mode that
// changes entries does: the file locked, its lines copied through the edit
// into a temporary file, and the result put in the file's place
// (replace.hpp). The caller gives only the edit; the temporary file, the
// holes its Writer leaves (the unchanged spans, read again from the file only
// where needed: tempfile.hpp), the checksums the journal takes as the lines
// are read (read_sums.hpp) and the replacement stay in this layer.
//
// Calling sequence (the signal handlers installed: interrupt.hpp):
//   rewrite_file(file, in_place, [&](Reader& in, Writer& out) {
//       Difference d;
//       ...update_lines(in, out, user, make, &d), or another edit...
//       return d;
//   });
// The edit runs with the lock held, so it may ask for a password (the
// dialogue of an update) or throw (a user not found).
#pragma once

#include <functional>

#include "lines/buffered_io.hpp"
#include "lines/difference.hpp"

namespace quillet {

// How a rewrite changes the file: copies the lines of the first, changed, to
// the second, and returns where the output differs from the input (the
// LineCopy's difference(), line_copy.hpp: exact, or covering more), or throws.
using LineEdit = std::function<Difference(Reader&, Writer&)>;

// Makes the temporary file, takes the exclusive lock on `file`
// (lock_for_update, file_lock.hpp), has `edit` copy its lines into the
// temporary file and writes the result over the file (replace_content;
// `in_place` as there). What `edit` throws leaves the file as it was, the
// temporary file removed, and goes up unchanged; the failures of the steps
// are theirs (tempfile.hpp, file_lock.hpp, replace.hpp).
void rewrite_file(const char* file, bool in_place, const LineEdit& edit);

}  // namespace quillet
