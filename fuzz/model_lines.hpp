// For the fuzz targets of the line units: the password file's line rules
// (lines.hpp, update.hpp), written here plainly and on their own, as the
// model that the program's reading is compared with. When the rules change,
// this is the one place to change them for every target.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The lines of a password file's content, without their line ends.
inline std::vector<std::string> model_lines(std::string_view in) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '\r') {
            if (i + 1 == in.size()) {
                break;  // a CR as the last byte is dropped
            }
            c = in[++i];  // taken as it is, even when it is a CR
        }
        if (c == '\n' || c == '\x04') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

// The name of an entry line: not empty, not beginning with '#', its text up
// to the first ':'.
inline std::optional<std::string_view> model_name(std::string_view line) {
    if (line.empty() || line[0] == '#') {
        return std::nullopt;
    }
    return line.substr(0, line.find(':'));
}

// Whether a user of that name can be given: the names an entry line cannot
// hold are refused before any file is read.
inline bool model_user_name(std::string_view user) {
    return user.find_first_of(":\n\r\x04") == std::string_view::npos;
}

}  // namespace fuzz
