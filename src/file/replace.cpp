#include "file/replace.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/failure.hpp"
#include "base/interrupt.hpp"
#include "base/io.hpp"
#include "file/change.hpp"
#include "file/directory_sync.hpp"
#include "file/in_place.hpp"
#include "file/passwd_file.hpp"
#include "file/renamed.hpp"
#include "file/replace_way.hpp"
#include "file/tempfile.hpp"

namespace quillet {
namespace {

// Whether the line loop's difference `d` fits the file on `pw` and `next`,
// so that it can be taken as the change.
bool fits(const Fd& pw, const char* file, const Content& next, const Difference& d) {
    return d.old_size == size_of(pw.get(), passwd_file(file)) && d.new_size == next.size() &&
           d.offset >= 0 && d.offset <= std::min(d.old_size, d.new_size) && d.offset <= d.end &&
           d.end <= d.new_size && (d.old_size == d.new_size || d.end == d.new_size);
}

}  // namespace

void replace_content(OpenFile& pw, const char* file, TempFile& tmp, const Difference& difference,
                     bool in_place, const ReadSums& sums) {
    const std::string what = tmp.description();
    const Content next(tmp.fd(), what, size_of(tmp.fd(), what));
    Difference change = difference;
    if (!fits(pw, file, next, difference)) {
        tmp.complete();
        change = find_change(pw.get(), passwd_file(file), next);
    }
    interrupt::hold_until_exit();
    // A change in place and the way's look at a same-length change read only
    // the change's bytes from the temporary file: those are completed; a new
    // file is written from the temporary file and, where it has holes, from
    // the file.
    if (change.old_size == change.new_size) {
        tmp.complete(change.offset, change.end);
    }
    // Whatever stops a rename, beforehand or while it is made, leaves the
    // change to go in place.
    if (choose_way(pw, file, change, next, in_place) != Way::by_rename ||
        !replace_by_rename(pw, file, tmp, next.size())) {
        tmp.complete(change.offset, change.end);
        write_in_place(pw, file, change, tmp, next, sums);
    }
    tmp.remove();
}

void replace_content(OpenFile& pw, const char* file, std::string_view content, OwnedPath& created,
                     bool in_place) {
    interrupt::hold_until_exit();
    if (created.armed()) {
        sync_directory(created.directory(), pw.get(), "write " + passwd_file(file));  // its entry
    }
    const Content next(content);
    const Difference change = find_change(pw.get(), passwd_file(file), next);
    if (choose_way(pw, file, change, next, in_place) != Way::by_rename ||
        !replace_by_rename(pw, file, next)) {
        write_in_place(pw, file, change, next, created);
    }
}

}  // namespace quillet
