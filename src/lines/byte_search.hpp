// The search of the line loop for the lines that may be a user's entry: the
// first place of a short run of bytes (LF and the name) in the reader's
// buffer, as memmem finds it, several times faster on a password file.
//
// Where the processor has AVX2, 32 places at a time are tested for the
// run's first, middle and last bytes together (in a password file, a LF
// followed by the name's middle and last bytes at their places is rare, even
// among names that differ only in their digits), and only those places are
// compared whole; elsewhere, and for a run of fewer than two
// bytes, memmem. It cannot fail.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillet {

// The offset in `hay` of the first place where `needle` is, or npos.
std::size_t find_bytes(std::string_view hay, std::string_view needle);

}  // namespace quillet
