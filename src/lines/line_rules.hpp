// The password file's lines: what a line is, and the primitives that read
// and write lines through a Reader and a Writer (buffered_io.hpp).
//
// A line is its bytes up to and including the LF that ends it; the last line
// of the input may end without one. Its line end is that LF, with the CR right
// before it when there is one (CR LF); its text is what comes before the line
// end. Every other byte, CR, EOT, NUL and 0xFF included, is an ordinary byte
// of the text, and lines have no length limit. A line that is copied is
// written back byte for byte, its line end included.
//
// Calling sequence of a line loop (the loops that look for lines and keep
// how the output differs from the input use LineCopy, line_copy.hpp):
//   std::string line;
//   for (;;) {
//       const bool end = getline_hit_end(line, in);
//       if (end && line.empty()) break;   // no last line without a LF
//       ... line_text(line), line_end(line); out.write(line) keeps the line,
//           put_replacing(out, entry, line) puts a new one in its place ...
//       if (end) break;
//   }
//   put_appended(out, entry);             // a new line after the last one
//
// Failures: these functions fail only as their Reader or Writer does (a
// Failure that names the file). A read error in getline_hit_end leaves in `s` the
// part of the line read before it; a write error leaves the output as the
// Writer's failure does (buffered_io.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lines/buffered_io.hpp"

namespace quillet {

// Reads the next line into `s`, with its line end. True when the end of the
// input was met during the call (then `s` holds the bytes after the last LF,
// if any: a last line without a line end, or nothing).
bool getline_hit_end(std::string& s, Reader& f);

// getline_hit_end for a line of any length, keeping only its first `most`
// bytes (at least 1), its line end counted: the rest, up to and including its
// LF, is read and dropped, and `cut` tells that bytes were dropped. So what a
// line costs in memory is bounded, however long it is.
bool getline_cut_hit_end(std::string& s, Reader& f, std::size_t most, bool& cut);

// The line end of `line`: "\r\n", "\n", or "" for a last line without one.
inline std::string_view line_end(std::string_view line) {
    if (!line.ends_with('\n')) {
        return {};
    }
    return line.substr(line.size() - (line.ends_with("\r\n") ? 2 : 1));
}

// The text of `line` (as getline_hit_end gives it): without its line end.
inline std::string_view line_text(std::string_view line) {
    return line.substr(0, line.size() - line_end(line).size());
}

// Writes the new line `entry` (which ends in LF) in the place of the line
// `old` (as getline_hit_end gives it), with the line end of `old`: CR LF or LF (LF
// too when `old` has none, so that a new line always ends).
void put_replacing(Writer& out, std::string_view entry, std::string_view old);

// Writes the new line `entry` (which ends in LF) after what `out` holds, with
// the line end of the last line there (LF when there is none); a last line
// without a line end first gets a LF.
void put_appended(Writer& out, std::string_view entry);

// The bytes put_replacing writes; the second form puts them in `line`
// (whose memory it reuses).
std::string replacing(std::string_view entry, std::string_view old);
void replacing(std::string& line, std::string_view entry, std::string_view old);

// The bytes put_appended writes after `last` (Writer::last_bytes).
std::string appending(std::string_view entry, std::string_view last);

}  // namespace quillet
