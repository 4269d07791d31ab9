#include "file/rewrite.hpp"

#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "file/read_sums.hpp"
#include "file/replace.hpp"
#include "file/tempfile.hpp"

namespace quillet {

bool rewrite_file(const char* file, bool in_place, const LineEdit& edit) {
    TempFile tmp;
    OpenFile pw = lock_for_update(file);
    ReadSums sums;
    Reader in(pw.get(), passwd_file(file));
    in.tap(sums.tap());
    Writer out(tmp.fd(), tmp.description());
    out.leave_holes();
    const Rewrite difference = edit(in, out);
    if (!difference) {
        return false;  // tmp removed by its destructor; the lock goes with pw
    }
    out.flush();
    tmp.copy_later(pw.get(), out.holes());
    replace_content(pw, file, tmp, *difference, in_place, sums);
    return true;
}

}  // namespace quillet
