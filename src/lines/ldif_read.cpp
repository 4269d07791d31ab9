/*
 * Turns LDIF text into records without copying it. read_ldif pulls joined lines from Lines, has
 * attribute split each into name and value, and gathers the values in one record that it hands to
 * take at an empty line or at the end of the text. Joining and decoding never write over lines
 * that are still unread, so both can work in place. The record is reused for the next entry, so a
 * caller that wants to keep one past the call must copy it.
 */
#include "lines/ldif_read.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/base64.hpp"
#include "base/failure.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// One line after its continuations are joined: its text, and the number of
// the line it began on.
struct Logical {
    std::string_view text;
    int line = 0;
};

// Walks the text once; failures are numbered by physical lines, as continuation lines are counted
// too.
class Lines {
public:
    Lines(char* text, std::size_t size, std::string_view title)
        : text_(text), size_(size), title_(title) {}

    // The next line, joined; none at the end.
    std::optional<Logical> next() {
        if (pos_ >= size_) {
            return std::nullopt;
        }
        Logical l{{}, ++number_};
        const std::size_t start = pos_;
        std::size_t w = line_end(start);
        // Continuations of a nonempty line are taken by the loop below, so a space here opens the
        // text or follows an empty line.
        if (w > start && text_[start] == ' ') {
            throw failure(l.line, "a line that begins with a space continues no line.");
        }
        if (w == start) {
            return l;  // empty: no line goes on from it
        }
        while (pos_ < size_ && text_[pos_] == ' ') {
            ++number_;
            const std::size_t from = pos_ + 1;
            const std::size_t end = line_end(from);
            // The text closes up over the line break and the space: of "cn: ab", LF, " c", the c
            // at offset 8 moves to 6, giving "cn: abc". The ranges may overlap, hence memmove.
            std::memmove(text_ + w, text_ + from, end - from);
            w += end - from;
        }
        l.text = {text_ + start, w - start};
        return l;
    }

    Failure failure(int line, std::string_view reason) const {
        return Failure("Line "s + std::to_string(line) + " of " + std::string(title_) + ": " +
                       std::string(reason));
    }

private:
    // Where the line that begins at `from` ends (before its CR LF, LF or
    // CR at the very end); moves pos_ to the next line.
    std::size_t line_end(std::size_t from) {
        const void* lf = std::memchr(text_ + from, '\n', size_ - from);
        std::size_t end =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - text_) : size_;
        pos_ = lf != nullptr ? end + 1 : size_;
        // For an empty first line, text_[end - 1] would lie before the text, hence the test
        // against from.
        if (end > from && text_[end - 1] == '\r') {
            --end;
        }
        return end;
    }

    char* text_;
    std::size_t size_;
    std::string_view title_;
    std::size_t pos_ = 0;
    int number_ = 0;
};

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ';';
}

// The name and value of the attribute line `l`, its value decoded in place
// and followed by a NUL.
LdifValue attribute(const Logical& l, const Lines& lines) {
    const std::size_t colon = l.text.find(':');
    const std::string_view name = l.text.substr(0, colon);
    bool named = colon != std::string_view::npos && !name.empty();
    for (const char c : name) {
        named = named && is_name_byte(c);
    }
    if (!named) {
        throw lines.failure(l.line, "not an attribute line (NAME: VALUE).");
    }
    std::string_view rest = l.text.substr(colon + 1);
    const bool base64 = rest.starts_with(':');
    if (rest.starts_with('<')) {
        throw lines.failure(l.line, "a value from a URL (:<), which is not read.");
    }
    rest.remove_prefix(base64 ? 1 : 0);
    // With nothing but spaces left the search gives npos, which min turns into the whole length:
    // the value is empty.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    // The text of this line may be changed: it is joined already.
    char* at = const_cast<char*>(rest.data());
    std::size_t size = rest.size();
    if (base64) {
        const std::optional<std::size_t> n = base64_decode(rest, at);
        if (!n) {
            throw lines.failure(l.line, "a value that is not base64.");
        }
        size = *n;
    }
    // The NUL lands on the line break, on a byte freed by joining or decoding, or on text[size],
    // never on the next line.
    at[size] = '\0';
    return {name, {at, size}, l.line};
}

// Whether `v` is kept in `record`, as read_ldif tells for `wanted`.
bool kept(const LdifRecord& record, const LdifValue& v, const std::vector<std::string_view>& wanted) {
    if (wanted.empty()) {
        return true;
    }
    if (std::none_of(wanted.begin(), wanted.end(),
                     [&v](std::string_view name) { return same_name(v.name, name); })) {
        return false;
    }
    // The count runs over the kept values, at most two per wanted name, so it stays short however
    // many lines the entry has.
    return std::count_if(record.values.begin(), record.values.end(), [&v](const LdifValue& k) {
               return same_name(k.name, v.name);
           }) < 2;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

void read_ldif(char* text, std::size_t size, std::string_view title,
               const std::function<void(const LdifRecord&)>& take,
               const std::vector<std::string_view>& wanted) {
    Lines lines(text, size, title);
    LdifRecord record;
    bool in_entry = false;
    bool first = true;
    while (const std::optional<Logical> l = lines.next()) {
        if (l->text.empty()) {
            if (in_entry) {
                take(record);
                in_entry = false;
            }
            continue;
        }
        if (l->text.starts_with('#')) {
            continue;
        }
        // Parsed even when the value is then dropped: a malformed line fails whatever wanted
        // holds.
        const LdifValue v = attribute(*l, lines);
        // Comments and empty lines do not get this far, so version: may follow them, but not
        // another attribute line.
        const bool was_first = std::exchange(first, false);
        if (in_entry) {
            // Tested before the filter, so that a change record is refused even when changetype is
            // not wanted.
            if (same_name(v.name, "changetype")) {
                throw lines.failure(v.line, "a change record (changetype:), not an entry.");
            }
            if (kept(record, v, wanted)) {
                record.values.push_back(v);
            }
        } else if (same_name(v.name, "dn")) {
            record.line = v.line;
            record.dn = v.value;
            record.values.clear();
            in_entry = true;
        } else if (was_first && same_name(v.name, "version")) {
            if (v.value != "1") {
                throw lines.failure(v.line, "an LDIF version other than 1.");
            }
        } else {
            throw lines.failure(v.line, "an entry that does not begin with dn:.");
        }
    }
    // The last entry need not be followed by an empty line.
    if (in_entry) {
        take(record);
    }
}

}  // namespace quillet
