// Line helpers that only the tests use, over a Reader and a Writer
// (buffered_io.hpp).
#pragma once

#include <string>
#include <string_view>

#include "lines/buffered_io.hpp"

namespace quillet::testing {

// Moves the characters of `line` before the first `stop` into `word`, and
// leaves in `line` only what follows that `stop` (nothing when it has none).
void getword(std::string& word, std::string& line, char stop);

// Writes `l` and one LF.
void putline(Writer& f, std::string_view l);

// Copies the rest of the input byte for byte.
void copy_all(Reader& in, Writer& out);

}  // namespace quillet::testing
