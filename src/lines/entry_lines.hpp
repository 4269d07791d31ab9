// The entry lines of the password file in file order, for the passes that
// look at every entry (the reports --list and --check): one loop over the
// lines, with the rule of what an entry line is and what its name is
// (entry_name in entry_line.hpp), that those passes share.
//
// Each line is read with getline_cut_hit_end (line_rules.hpp), of a longer
// line only its first `most` bytes kept (so a line's memory is bounded);
// comment and empty lines are passed over, but counted and told to the
// caller's on_line, so that the numbers are the file's line numbers.
//
// Calling sequence:
//   EntryLines entries(in, REPORT_LINE_LIMIT);
//   while (entries.next()) {                 // or next(on_line), see below
//       entries.number(), entries.name(), entries.field(), entries.cut() ...
//   }
// The views an entry gives stay valid through the next KEPT calls of next()
// as well (the lines are read into KEPT + 1 buffers in turn), so a caller may
// hold entries while it reads the ones after them.
//
// Failures: only the Reader's (a Failure that names the file), out of
// next(); the entries given before stay valid.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lines/buffered_io.hpp"
#include "lines/entry_line.hpp"
#include "lines/line_rules.hpp"

namespace quillet {

class EntryLines {
public:
    static constexpr std::size_t KEPT = 8;

    // Reads through `in`, keeping at most `most` bytes (at least 1) of each
    // line, its line end counted.
    EntryLines(Reader& in, std::size_t most) : in_(in), most_(most) {}

    // Reads up to and including the next entry line; false once the input
    // has ended without one. Before each line is read, entry or not,
    // on_line(number, offset) is called with its number (from 1) and the
    // offset of its first byte in the input.
    template <class OnLine>
    bool next(OnLine&& on_line);
    bool next() {
        return next([](std::uint32_t, off_t) {});
    }

    // The entry's line number (from 1).
    std::uint32_t number() const { return number_; }
    // Its text (without the line end), of a cut line what was kept of it.
    std::string_view text() const { return text_; }
    // Its name (entry_name).
    std::string_view name() const { return name_; }
    // Its hash field (as hash_field() gives it); nullopt when the text has no
    // ':' (then the name is the whole text).
    std::optional<std::string_view> field() const {
        if (name_.size() == text_.size()) {
            return std::nullopt;
        }
        const std::string_view rest = text_.substr(name_.size() + 1);
        return rest.substr(0, rest.find(':'));
    }
    // Whether bytes of the line were dropped (it was longer than `most`).
    bool cut() const { return cut_; }

private:
    Reader& in_;
    std::size_t most_;
    std::array<std::string, KEPT + 1> lines_;  // the entries given last, and the line read next
    std::size_t next_ = 0;
    bool ended_ = false;
    std::uint32_t read_ = 0;  // lines read
    std::uint32_t number_ = 0;
    std::string_view text_;
    std::string_view name_;
    bool cut_ = false;
};

template <class OnLine>
bool EntryLines::next(OnLine&& on_line) {
    while (!ended_) {
        on_line(read_ + 1, in_.offset());
        std::string& line = lines_[next_];
        bool dropped = false;
        ended_ = getline_cut_hit_end(line, in_, most_, dropped);
        if (ended_ && line.empty()) {
            return false;
        }
        ++read_;
        const std::string_view read = line_text(line);
        if (const std::optional<std::string_view> named = entry_name(read)) {
            number_ = read_;
            text_ = read;
            name_ = *named;
            cut_ = dropped;
            next_ = next_ == KEPT ? 0 : next_ + 1;
            return true;
        }
    }
    return false;
}

}  // namespace quillet
