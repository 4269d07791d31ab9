#include "replace.hpp"

#include <algorithm>

#include "change.hpp"
#include "in_place.hpp"
#include "interrupt.hpp"
#include "passwd_file.hpp"
#include "renamed.hpp"
#include "tempfile.hpp"

namespace quillet {
namespace {

// Whether writing `c` in place leaves every byte that stays where it was, so
// that a reader sees each line whole: a change of the same length, an
// append, or a cut at the end.
bool moves_nothing(const Change& c) {
    return c.old_size == c.new_size || c.offset >= std::min(c.old_size, c.new_size);
}

void rewrite(Fd& pw, const char* file, const Content& next, TempFile* tmp, OwnedPath* created,
             bool in_place) {
    const Change change = find_change(pw.get(), passwd_file(file), next);
    interrupt::hold_until_exit();
    if (in_place || moves_nothing(change) || !replace_by_rename(pw, file, next)) {
        write_in_place(pw, file, change, next, tmp, created);
    }
    if (tmp != nullptr) {
        tmp->remove();
    }
}

}  // namespace

void replace_content(Fd& pw, const char* file, TempFile& tmp, bool in_place) {
    const std::string what = tmp.description();
    rewrite(pw, file, Content(tmp.fd(), what, size_of(tmp.fd(), what)), &tmp, nullptr, in_place);
}

void replace_content(Fd& pw, const char* file, std::string_view content, OwnedPath& created,
                     bool in_place) {
    interrupt::hold_until_exit();
    if (created.armed()) {
        sync_directory_of(created.path(), pw, file);
    }
    rewrite(pw, file, Content(content), nullptr, &created, in_place);
}

}  // namespace quillet
