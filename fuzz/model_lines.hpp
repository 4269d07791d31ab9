// For the fuzz targets of the line units: the password file's line rules
// (line_rules.hpp, entry_line.hpp, user_entry.hpp, many_entries.hpp), written here
// plainly and on their own, as the model that the program's reading is
// compared with. When the rules change, this is the one place to change them
// for every target.
//
// A line ends only at LF (the last one may lack it) and is carried byte for
// byte; its end is CR LF, LF or nothing, its text what comes before. An entry
// line's text is not empty and does not begin with '#'; its name is the text
// before the first ':'. A new line takes the end of the line it replaces (LF
// when that has none); an appended one the end of the last line (LF in an
// empty file), after a LF for a last line without one.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines/line_copy.hpp"

namespace fuzz {

// The lines of `in`, each with its line end.
inline std::vector<std::string> model_lines(std::string_view in) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : in) {
        current.push_back(c);
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

inline std::string model_end(std::string_view line) {
    if (line.ends_with("\r\n")) {
        return "\r\n";
    }
    return line.ends_with('\n') ? "\n" : "";
}

inline std::string model_text(std::string_view line) {
    return std::string(line.substr(0, line.size() - model_end(line).size()));
}

// The name of the entry line whose text is `text`; nullopt for another line.
inline std::optional<std::string> model_name(std::string_view text) {
    if (text.empty() || text[0] == '#') {
        return std::nullopt;
    }
    return std::string(text.substr(0, text.find(':')));
}

// The hash field of an entry's text: after the first ':' up to the next one
// ("" without a ':').
inline std::string model_hash_field(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return "";
    }
    const std::string_view rest = text.substr(colon + 1);
    return std::string(rest.substr(0, rest.find(':')));
}

// Whether a user of that name can be given: the names an entry line cannot
// hold are refused before any file is read.
inline bool model_user_name(std::string_view user) {
    return user.find_first_of(":\n\r\x04") == std::string_view::npos && !user.starts_with('#');
}

// The new line of text `text` in the place of `line`.
inline std::string model_replacing(std::string_view text, std::string_view line) {
    const std::string end = model_end(line);
    return std::string(text) + (end.empty() ? "\n" : end);
}

// `out` with the new line of text `text` appended.
inline void model_append(std::string& out, std::string_view text) {
    const bool crlf = out.ends_with("\r\n");
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    out += std::string(text) + (crlf ? "\r\n" : "\n");
}

// Where `after` differs from `before` at the same offsets, as the line loop
// tells it (line_copy.hpp): the first byte that differs and, for the same length,
// one past the last; else the new end.
inline quillet::Difference model_difference(std::string_view before, std::string_view after) {
    quillet::Difference d;
    d.old_size = static_cast<off_t>(before.size());
    d.new_size = static_cast<off_t>(after.size());
    std::size_t first = 0;
    while (first < std::min(before.size(), after.size()) && before[first] == after[first]) {
        ++first;
    }
    d.offset = static_cast<off_t>(first);
    d.end = d.new_size;
    if (before.size() == after.size()) {
        std::size_t end = after.size();
        while (end > first && before[end - 1] == after[end - 1]) {
            --end;
        }
        d.end = static_cast<off_t>(end);
    }
    return d;
}

// A difference that may cover more than the bytes that differ, never fewer
// (update_many's, and that of several replaced lines).
inline bool model_covers(const quillet::Difference& got, const quillet::Difference& exact) {
    return got.old_size == exact.old_size && got.new_size == exact.new_size &&
           got.offset <= exact.offset && got.end >= exact.end && got.offset <= got.end &&
           got.end <= got.new_size;
}

}  // namespace fuzz
