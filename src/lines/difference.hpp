// Where a new content differs from the old, byte `at` of the one against byte
// `at` of the other: what must be written over the old content to make it the
// new one. The line loop finds it as it copies the lines (line_copy.hpp); the
// file layer compares the two where the loop gave none (change.hpp) and writes it in place (in_place.hpp) or journals it
// (journal.hpp). A header of its own, so that both layers see the one type.
#pragma once

#include <sys/types.h>

namespace quillet {

// The bytes [offset, end) of the new content go to the same place in the old,
// which is then cut to new_size.
struct Difference {
    off_t old_size = 0;  // bytes of the old content (a copy's bytes read)
    off_t new_size = 0;  // bytes of the new content (a copy's bytes written)
    off_t offset = 0;    // the first byte that differs (min of the sizes when none does)
    off_t end = 0;       // same sizes: one past the last that differs (offset when
                         // none does); else new_size. offset <= end <= new_size.

    off_t count() const { return end - offset; }
    bool operator==(const Difference&) const = default;
};

}  // namespace quillet
