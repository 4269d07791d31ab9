#include "file/replace.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "base/interrupt.hpp"
#include "base/io.hpp"
#include "base/page_buffer.hpp"
#include "file/change.hpp"
#include "file/directory_sync.hpp"
#include "file/in_place.hpp"
#include "file/passwd_file.hpp"
#include "file/renamed.hpp"
#include "file/tempfile.hpp"
#include "lines/line_copy.hpp"

namespace quillet {
namespace {

// Whether writing `c` in place leaves every byte that stays where it was, so
// that a reader sees each line whole: a change of the same length, an
// append, or a cut at the end.
bool moves_nothing(const Change& c) {
    return c.old_size == c.new_size || c.offset >= std::min(c.old_size, c.new_size);
}

// A descriptor that reads the file open on `pw`: `pw` itself, or for one
// open for writing only (create mode) the same inode opened again for
// reading through it, owned by `owned`.
int reading(const Fd& pw, const char* file, Fd& owned) {
    const int flags = ::fcntl(pw.get(), F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) {
        return pw.get();
    }
    owned.reset(::open(("/proc/self/fd/" + std::to_string(pw.get())).c_str(),
                       O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!owned.valid()) {
        throw could_not("read " + passwd_file(file), errno);
    }
    return owned.get();
}

// For a change of the same length: whether every line keeps its place, the
// old and the new bytes of the change having their line ends at the same
// offsets, so that writing it in place changes bytes only inside the lines
// that change (a batch in which one entry grows and another shrinks by as
// much moves the lines between them, and goes by rename). The bytes the
// change reads from `tmp` are completed first. A file open for writing only
// (-c over an existing file) cannot be compared: false, by rename.
bool lines_stay(const Fd& pw, const char* file, const Content& next, const Change& c,
                TempFile* tmp) {
    const int flags = ::fcntl(pw.get(), F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
        return false;
    }
    if (tmp != nullptr) {
        tmp->complete(c.offset, c.end);
    }
    Fd own;
    const Content old(reading(pw, file, own), passwd_file(file), c.old_size);
    constexpr std::size_t CHUNK = BULK_SIZE;
    const PageBuffer was = page_buffer_for(c.end - c.offset);
    const PageBuffer now = page_buffer_for(c.end - c.offset);
    for (off_t at = c.offset; at < c.end;) {
        const auto n = static_cast<std::size_t>(std::min<off_t>(CHUNK, c.end - at));
        old.read(was.get(), n, at);
        next.read(now.get(), n, at);
        for (std::size_t i = 0; i < n; ++i) {
            if ((was[i] == '\n') != (now[i] == '\n')) {
                return false;
            }
        }
        at += static_cast<off_t>(n);
    }
    return true;
}

// The change that `d` tells, when it fits the file on `pw` and `next`; else
// (or without a `d`) the one found by reading both, `tmp` completed first.
Change change_to(const Fd& pw, const char* file, const Content& next, const Difference* d,
                 TempFile* tmp) {
    if (d != nullptr) {
        const Change c{d->old_size, d->new_size, d->offset, d->end};
        const bool fits = c.old_size == size_of(pw.get(), passwd_file(file)) &&
                          c.new_size == next.size() && c.offset >= 0 &&
                          c.offset <= std::min(c.old_size, c.new_size) && c.offset <= c.end &&
                          c.end <= c.new_size && (c.old_size == c.new_size || c.end == c.new_size);
        if (fits) {
            return c;
        }
    }
    if (tmp != nullptr) {
        tmp->complete();
    }
    return find_change(pw.get(), passwd_file(file), next);
}

void rewrite(OpenFile& pw, const char* file, const Content& next, TempFile* tmp, OwnedPath* created,
             const Difference* difference, bool in_place, const ReadSums* sums) {
    const Change change = change_to(pw, file, next, difference, tmp);
    interrupt::hold_until_exit();
    // A new file is written from the temporary file and, where it has holes,
    // from the file; a change in place reads only its own bytes from the
    // temporary file (which is completed as it is kept, without a journal).
    const bool stays =
        in_place || (moves_nothing(change) && (change.old_size != change.new_size ||
                                               lines_stay(pw, file, next, change, tmp)));
    if (stays || !replace_by_rename(pw, file, next, tmp)) {
        if (tmp != nullptr) {
            tmp->complete(change.offset, change.end);
        }
        write_in_place(pw, file, change, next, tmp, created, sums);
    }
    if (tmp != nullptr) {
        tmp->remove();
    }
}

}  // namespace

void replace_content(OpenFile& pw, const char* file, TempFile& tmp, const Difference& difference,
                     bool in_place, const ReadSums* sums) {
    const std::string what = tmp.description();
    rewrite(pw, file, Content(tmp.fd(), what, size_of(tmp.fd(), what)), &tmp, nullptr, &difference,
            in_place, sums);
}

void replace_content(OpenFile& pw, const char* file, std::string_view content, OwnedPath& created,
                     bool in_place) {
    interrupt::hold_until_exit();
    if (created.armed()) {
        sync_directory(created.directory(), pw.get(), "write " + passwd_file(file));  // its entry
    }
    rewrite(pw, file, Content(content), nullptr, &created, nullptr, in_place, nullptr);
}

}  // namespace quillet
