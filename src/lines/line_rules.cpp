/*
 * Reads lines by searching the reader's window for a LF, and builds new lines by swapping the LF
 * of an entry for the line end its place calls for. The readers gather a line across as many
 * windows as it spans. The put functions write what replacing() and appending() build, so the
 * bytes are decided in one place.
 */
#include "lines/line_rules.hpp"

#include <algorithm>
#include <cstring>

namespace quillet {
namespace {

constexpr char LF = '\n';

}  // namespace

bool getline_hit_end(std::string& s, Reader& f) {
    s.clear();
    for (;;) {
        std::string_view w = f.window();
        if (w.empty()) {
            return true;
        }
        const void* lf = std::memchr(w.data(), LF, w.size());
        if (lf == nullptr) {
            s.append(w);
            f.consume(w.size());
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - w.data()) + 1;
        s.append(w.data(), n);
        f.consume(n);
        // A LF that is the input's last byte still gives false; the next call gives true with `s`
        // empty.
        return false;
    }
}

bool getline_cut_hit_end(std::string& s, Reader& f, std::size_t most, bool& cut) {
    s.clear();
    cut = false;
    for (;;) {
        std::string_view w = f.window();
        if (w.empty()) {
            return true;
        }
        const void* lf = std::memchr(w.data(), LF, w.size());
        const std::size_t n =
            lf == nullptr ? w.size()
                          : static_cast<std::size_t>(static_cast<const char*>(lf) - w.data()) + 1;
        // With `most` 4, "abcdef\n" keeps "abcd" and sets `cut`; once `s` is full this is 0, and
        // the loop only consumes up to the LF.
        const std::size_t kept = std::min(n, most - s.size());
        cut = cut || kept < n;
        s.append(w.data(), kept);
        f.consume(n);
        if (lf != nullptr) {
            return false;
        }
    }
}

namespace {

// `entry` without its LF, then `end` (LF when `end` is empty), after what
// `line` holds.
void append_ended(std::string& line, std::string_view entry, std::string_view end) {
    if (entry.ends_with(LF)) {
        entry.remove_suffix(1);
    }
    line.append(entry);
    line.append(end.empty() ? std::string_view("\n") : end);
}

}  // namespace

std::string replacing(std::string_view entry, std::string_view old) {
    std::string line;
    replacing(line, entry, old);
    return line;
}

// `entry` and `old` must not view `line`, which is cleared before they are read.
void replacing(std::string& line, std::string_view entry, std::string_view old) {
    line.clear();
    append_ended(line, entry, line_end(old));
}

std::string appending(std::string_view entry, std::string_view last) {
    // After "ab" the entry "x\n" gives "\nx\n"; after "\r\n" it gives "x\r\n".
    std::string bytes = !last.empty() && !last.ends_with(LF) ? "\n" : "";
    append_ended(bytes, entry, last == "\r\n" ? "\r\n" : "\n");
    return bytes;
}

void put_replacing(Writer& out, std::string_view entry, std::string_view old) {
    out.write(replacing(entry, old));
}

void put_appended(Writer& out, std::string_view entry) {
    out.write(appending(entry, out.last_bytes()));
}

}  // namespace quillet
