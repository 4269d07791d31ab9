// quillet_message_check MANDOC PAGE SOURCES [NOT_MESSAGES]
//
// Checks that every message text in the program's source appears in the
// DIAGNOSTICS section of the manual page, as a reader of the page sees it.
//
// The page is rendered with `MANDOC -T ascii` on one long line per paragraph;
// the DIAGNOSTICS section is taken from its heading to the next one, with
// the overstrike of bold and underlined text removed and every run of white
// space made one space. Every string literal of every .cpp and .hpp file
// under SOURCES (folders and files, separated by ':') (comments and preprocessor lines left out, adjacent
// literals joined as the compiler joins them, escapes decoded) is cut into
// pieces at line feeds and printf conversions (%s, %d, ...), since a message
// is often made of pieces with names and numbers in between. A piece that
// holds a space and a letter, or begins with a capital and a small letter, is
// taken for (part of) a message, and must appear in the section, trimmed of
// the spaces at its ends. NOT_MESSAGES lists, one a line, the beginnings of
// the pieces that are no messages (the --help text, instructions to the
// assembler, ...); "#" begins a comment. A beginning there that no piece has
// is an error too, so that the list cannot go stale.
//
// Prints every missing piece with its file and line; exits 0 when there is
// none, 1 when there is one, 2 when it cannot run.
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Piece {
    std::string text;
    std::string where;    // file:line
    std::size_t literal;  // which literal of all it is from
};

// A beginning of pieces that are no messages; with `rest`, the pieces after
// it in the same literal are none either.
struct NotMessage {
    std::string text;
    bool rest;
    int used = 0;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string collapse_space(std::string_view text) {
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            space = true;
            continue;
        }
        if (space && !out.empty()) {
            out += ' ';
        }
        space = false;
        out += c;
    }
    return out;
}

// The page as mandoc renders it, without overstrike ("X\bX", "_\bX").
std::string render(const std::string& mandoc, const std::string& page) {
    const std::string command = "'" + mandoc + "' -T ascii -O width=1000 '" + page + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command + " failed");
    }
    std::string plain;
    for (const char c : text) {
        if (c == '\b') {
            if (!plain.empty()) {
                plain.pop_back();
            }
        } else {
            plain += c;
        }
    }
    return plain;
}

// The text from the line "DIAGNOSTICS" to the next section heading (a line
// that begins with a capital letter).
std::string diagnostics_section(const std::string& rendered) {
    std::istringstream lines(rendered);
    std::string line;
    std::string section;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0])) != 0) {
            if (inside) {
                break;
            }
            inside = line == "DIAGNOSTICS";
            continue;
        }
        if (inside) {
            section += line;
            section += '\n';
        }
    }
    return collapse_space(section);
}

// Decodes the escape at text[i] (just after the backslash); moves i past it.
void decode_escape(std::string_view text, std::size_t& i, std::string& out) {
    const char c = text[i++];
    switch (c) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        case 'x': {
            std::size_t end = i;
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) != 0) {
                ++end;
            }
            out += static_cast<char>(std::stoi(std::string(text.substr(i, end - i)), nullptr, 16));
            i = end;
            break;
        }
        default:
            out += c;
            break;
    }
}

// The string literals of a C++ source, adjacent ones joined, each with the
// line it begins on.
std::vector<std::pair<std::string, int>> literals(std::string_view text) {
    std::vector<std::pair<std::string, int>> found;
    int line = 1;
    bool joinable = false;  // only white space since the last literal
    bool line_start = true;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            line_start = true;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
        } else if (line_start && c == '#') {  // a preprocessor line
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
        } else if (text.substr(i, 2) == "//") {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
        } else if (text.substr(i, 2) == "/*") {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? text.size() : end + 2;
            line += static_cast<int>(std::count(text.begin() + static_cast<long>(i),
                                                text.begin() + static_cast<long>(stop), '\n'));
            i = stop;
        } else if (c == '\'') {  // a character literal
            i += 2;
            while (i < text.size() && text[i - 1] != '\'') {
                i += text[i - 1] == '\\' ? 2 : 1;
            }
            joinable = false;
            line_start = false;
        } else if (c == '"') {
            std::string value;
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\') {
                    ++i;
                    decode_escape(text, i, value);
                } else {
                    value += text[i++];
                }
            }
            ++i;
            if (joinable && !found.empty()) {
                found.back().first += value;
            } else {
                found.emplace_back(value, line);
            }
            joinable = true;
            line_start = false;
            continue;
        } else {
            ++i;
            joinable = false;
            line_start = false;
        }
        if (c != '\n' && std::isspace(static_cast<unsigned char>(c)) == 0) {
            joinable = false;
            line_start = false;
        }
    }
    return found;
}

// Cuts a literal at line feeds and printf conversions.
std::vector<std::string> cut(const std::string& literal) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '\n') {
            pieces.emplace_back();
        } else if (c == '%' && i + 1 < literal.size() && literal[i + 1] == '%') {
            pieces.back() += '%';
            ++i;
        } else if (c == '%') {
            std::size_t end = i + 1;
            while (end < literal.size() &&
                   std::string_view("-+ #0123456789.lhzjt").find(literal[end]) !=
                       std::string_view::npos) {
                ++end;
            }
            i = end;  // the conversion letter
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

bool is_message(const std::string& piece) {
    const bool letter = std::any_of(piece.begin(), piece.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) != 0;
    });
    if (letter && piece.find(' ') != std::string::npos) {
        return true;
    }
    return piece.size() >= 2 && std::isupper(static_cast<unsigned char>(piece[0])) != 0 &&
           std::islower(static_cast<unsigned char>(piece[1])) != 0;
}

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The sources are the .cpp and .hpp files of each folder (and below) or
// file named in `sources`, the names separated by ':'.
std::vector<Piece> message_pieces(const std::string& sources) {
    std::vector<std::filesystem::path> files;
    std::istringstream names(sources);
    std::string name;
    while (std::getline(names, name, ':')) {
        if (std::filesystem::is_regular_file(name)) {
            files.emplace_back(name);
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(name)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<Piece> pieces;
    std::size_t count = 0;
    for (const auto& file : files) {
        for (const auto& [literal, line] : literals(read_file(file))) {
            for (const std::string& piece : cut(literal)) {
                const std::string text = collapse_space(trim(piece));
                if (is_message(text)) {
                    pieces.push_back(
                        {text, file.filename().string() + ":" + std::to_string(line), count});
                }
            }
            ++count;
        }
    }
    return pieces;
}

std::vector<NotMessage> not_messages(const std::string& path) {
    std::vector<NotMessage> beginnings;
    std::istringstream lines(read_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::string text = collapse_space(trim(line));
        if (text.empty() || text[0] == '#') {
            continue;
        }
        const bool rest = text.size() > 4 && text.compare(text.size() - 4, 4, " ...") == 0;
        if (rest) {
            text.resize(text.size() - 4);
        }
        beginnings.push_back({text, rest});
    }
    return beginnings;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: quillet_message_check MANDOC PAGE SOURCES [NOT_MESSAGES]\n";
        return 2;
    }
    try {
        const std::string section = diagnostics_section(render(argv[1], argv[2]));
        if (section.empty()) {
            std::cerr << argv[2] << " has no DIAGNOSTICS section\n";
            return 1;
        }
        std::vector<NotMessage> skipped =
            argc == 5 ? not_messages(argv[4]) : std::vector<NotMessage>{};
        int missing = 0;
        int checked = 0;
        std::size_t rest_of = SIZE_MAX;  // the literal whose remaining pieces are skipped
        for (const Piece& piece : message_pieces(argv[3])) {
            if (piece.literal == rest_of) {
                continue;
            }
            const auto skip =
                std::find_if(skipped.begin(), skipped.end(), [&](const NotMessage& s) {
                    return piece.text.compare(0, s.text.size(), s.text) == 0;
                });
            if (skip != skipped.end()) {
                ++skip->used;
                if (skip->rest) {
                    rest_of = piece.literal;
                }
                continue;
            }
            ++checked;
            if (section.find(piece.text) == std::string::npos) {
                std::cout << piece.where << ": missing from DIAGNOSTICS: \"" << piece.text
                          << "\"\n";
                ++missing;
            }
        }
        for (const NotMessage& s : skipped) {
            if (s.used == 0) {
                std::cout << "no message piece begins with \"" << s.text
                          << "\" (not-messages list)\n";
                ++missing;
            }
        }
        std::cout << checked << " message pieces checked, " << missing << " problems\n";
        return missing == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "quillet_message_check: " << e.what() << '\n';
        return 2;
    }
}
