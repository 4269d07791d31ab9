// The copy loop of the password file's lines: copies lines from a Reader to
// a Writer (buffered_io.hpp) byte for byte, stops at the lines a caller looks
// for, so that it replaces or removes them or appends lines (with the line
// ends of line_rules.hpp), and keeps the Difference (difference.hpp) of the
// output from the input, which a rewrite writes over the old content
// (replace.hpp).
//
// Calling sequence:
//   LineCopy copy(in, out);                 // LineCopy copy(in) only finds lines
//   std::string line;
//   while (copy.copy_until(match, line)) {  // the line found, read but not written:
//       copy.replace(line, entry);          // a new line in its place, or
//   }                                       // copy.remove(line) to leave it out
//   copy.copy_rest();                       // what follows the last line looked for
//   (or, for every line `match` picks:
//   copy.copy_replacing(match, entry_for);  // entry_for(text) in its place, to the end)
//   copy.append(entry);                     // a new line after everything
//   const Difference d = copy.difference(); // the whole copy's, once the input ended
//   out.flush();                            // the copy does not flush
//
// Failures: a read or write error throws the Reader's or the Writer's
// Failure, which names the file, out of any call, and so does what a Match
// throws; the output is then incomplete and difference() of no use: the
// caller drops both (a rewrite leaves the file as it was).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "lines/buffered_io.hpp"
#include "lines/difference.hpp"
#include "lines/line_rules.hpp"

namespace quillet {

// Copies lines from a Reader to a Writer byte for byte, stopping at the lines
// a Match picks, and keeps the Difference of the output from the input as the
// caller replaces, removes or appends lines. The lines passed over are found
// in the reader's buffer and written from it in spans, not one by one
// (Writer::copy, with their offset in the input: a Writer that leaves holes
// leaves the large ones unwritten); only a line that runs past the end of
// the buffer is gathered into a string.
//
// A Match is a class with
//     std::size_t candidate(std::string_view w, std::size_t p);
//     bool operator()(std::string_view text);
// candidate() gives the start of the first line in w, at or after the line
// start p, that may be a match (npos when none of the lines that end in w
// is); operator() tells from a line's text (line_text) whether it is one. A
// candidate that is not a match costs only that test, so a Match may search
// the buffer for the bytes a match must hold (memmem) instead of looking at
// every line. A Match may also have
//     std::size_t candidate_end() const;
// the end (after its LF) of the line that candidate() gave last, which then
// always ends in w: the copy need not look for it again.
//
// The Difference is exact for one replaced or appended line and for removed
// lines (so for update_lines and delete_lines). With several replaced lines
// (update_many) it may cover more than the bytes that differ when lines
// change length and differ only in their first or last bytes (offset no later,
// end no earlier than the exact ones), which still makes the old content the
// new one.
//
// The offsets are those of Reader::offset() and Writer::offset(): the two
// must have taken and given the same bytes before (fresh ones, as a rewrite
// has).
class LineCopy {
public:
    LineCopy(Reader& in, Writer& out) : in_(in), out_(&out) {}
    // Only finds lines: what is passed over is not written.
    explicit LineCopy(Reader& in) : in_(in) {}

    // Copies lines up to the first one that `match` picks: that line is read
    // but not written, and left in `line` with its line end; true. False once
    // the input has ended (everything is copied).
    template <class Match>
    bool copy_until(Match& match, std::string& line);

    // Copies the rest of the input, writing in the place of each line that
    // `match` picks the line entry(text) gives (a line ending in LF, from the
    // old line's text), as copy_until() and replace() would, in one loop.
    template <class Match, class Entry>
    void copy_replacing(Match& match, const Entry& entry);

    // Writes `entry` (a line ending in LF) in the place of the line `old` that
    // copy_until() left, as put_replacing does.
    void replace(std::string_view old, std::string_view entry);
    // Leaves out the line `old` that copy_until() left.
    void remove(std::string_view old);
    // Writes `entry` after everything (the input must have ended), as
    // put_appended does.
    void append(std::string_view entry);
    // Copies the rest of the input.
    void copy_rest();

    // The difference so far; once the input has ended, that of the whole copy.
    Difference difference() const;

private:
    // Copies lines, handing each that `match` picks, read but not written,
    // to found(line) (`line` with its line end: in the reader's buffer, or in
    // `spill` when it runs past its end), until found() returns true (true)
    // or the input ends (false).
    template <class Match, class Found>
    bool copy_through(Match& match, Found& found, std::string& spill);
    void pass(std::string_view bytes, off_t from);
    void changed(std::string_view old, std::string_view now, off_t old_at, off_t now_at);
    void compare(std::string_view bytes, bool old_side);

    Reader& in_;
    Writer* out_ = nullptr;
    // The first difference: from first_ on, the bytes of one side that the
    // other has not reached yet (only one side has any).
    bool started_ = false;
    bool settled_ = false;
    off_t first_ = 0;
    std::string old_ahead_;
    std::string now_ahead_;
    off_t last_end_ = 0;  // no byte at or after it differs, for equal sizes
    std::string made_;    // a line replace() ends anew, its memory kept from line to line
};

template <class Match, class Found>
bool LineCopy::copy_through(Match& match, Found& found, std::string& spill) {
    constexpr std::size_t npos = std::string_view::npos;
    for (;;) {
        const std::string_view w = in_.window();
        if (w.empty()) {
            return false;
        }
        // The candidates that end in the window are looked at there; the
        // reader has consumed the window up to `from`, what is passed.
        std::size_t from = 0;
        std::size_t p = 0;
        for (;;) {
            const std::size_t c = match.candidate(w, p);
            if (c == npos) {
                const void* lf = ::memrchr(w.data() + p, '\n', w.size() - p);
                if (lf != nullptr) {
                    p = static_cast<std::size_t>(static_cast<const char*>(lf) - w.data()) + 1;
                }
                break;
            }
            std::size_t e = 0;
            if constexpr (requires { match.candidate_end(); }) {
                e = match.candidate_end();
            } else {
                const void* lf = std::memchr(w.data() + c, '\n', w.size() - c);
                if (lf == nullptr) {
                    p = c;
                    break;
                }
                e = static_cast<std::size_t>(static_cast<const char*>(lf) - w.data()) + 1;
            }
            const std::string_view whole = w.substr(c, e - c);
            if (match(line_text(whole))) {
                if (c != from) {
                    pass(w.substr(from, c - from), in_.offset());
                }
                in_.consume(e - from);  // the window stays valid until the next window()
                from = e;
                if (found(whole)) {
                    return true;
                }
            }
            p = e;
        }
        pass(w.substr(from, p - from), in_.offset());
        in_.consume(p - from);
        // The line that goes on past the window.
        const bool end = getline_hit_end(spill, in_);
        if (spill.empty()) {
            return false;
        }
        if (match(line_text(spill))) {
            if (found(std::string_view(spill))) {
                return true;
            }
        } else {
            pass(spill, in_.offset() - static_cast<off_t>(spill.size()));
        }
        if (end) {
            return false;
        }
    }
}

template <class Match>
bool LineCopy::copy_until(Match& match, std::string& line) {
    auto found = [&line](std::string_view whole) {
        if (whole.data() != line.data()) {
            line.assign(whole);
        }
        return true;
    };
    return copy_through(match, found, line);
}

template <class Match, class Entry>
void LineCopy::copy_replacing(Match& match, const Entry& entry) {
    auto found = [this, &entry](std::string_view whole) {
        replace(whole, entry(line_text(whole)));
        return false;
    };
    std::string spill;
    (void)copy_through(match, found, spill);
}

}  // namespace quillet
