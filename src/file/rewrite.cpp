/*
 * Copies the locked file's lines through an edit into a temporary file, tells that file which
 * spans the writer skipped, and replaces the old content while the descriptor those spans come
 * from is open.
 */
#include "file/rewrite.hpp"

#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "file/read_sums.hpp"
#include "file/replace.hpp"
#include "file/tempfile.hpp"

namespace quillet {

void rewrite_file(const char* file, bool in_place, const LineEdit& edit) {
    TempFile tmp;
    OpenFile pw = lock_for_update(file);
    ReadSums sums;
    Reader in(pw.get(), passwd_file(file));
    in.tap(sums.tap());
    Writer out(tmp.fd(), tmp.description());
    out.leave_holes();
    const Difference difference = edit(in, out);
    out.flush();
    tmp.copy_later(pw.get(), out.holes());
    replace_content(pw, file, tmp, difference, in_place, sums);
}

}  // namespace quillet
