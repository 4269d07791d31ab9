/*
 * Splits lines at a separator, writes them with their LF, and drains a Reader into a Writer.
 */
#include "kit_lines.hpp"

namespace quillet::testing {

void getword(std::string& word, std::string& line, char stop) {
    std::size_t at = line.find(stop);
    if (at == std::string::npos) {
        word.assign(line);
        line.clear();
        return;
    }
    word.assign(line, 0, at);
    // Erasing at + 1 drops the stop too: "a:b:c" gives "a" and "b:c".
    line.erase(0, at + 1);
}

void putline(Writer& f, std::string_view l) {
    f.write(l);
    f.put('\n');
}

void copy_all(Reader& in, Writer& out) {
    for (;;) {
        std::string_view w = in.window();
        if (w.empty()) {
            return;
        }
        out.write(w);
        in.consume(w.size());
    }
}

}  // namespace quillet::testing
