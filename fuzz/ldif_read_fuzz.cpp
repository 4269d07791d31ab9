// Fuzz target for the LDIF reader (ldif_read.hpp) and writer (ldif_write.hpp):
// read_ldif reads the input (in a buffer of its exact size, so that a read
// past it is found), and its entries are compared with a plain model of the
// format written here: the same entries, values and line numbers, or a
// refusal naming the same line with the same message. An accepted text,
// written out again with ldif_line(), must read back as the same entries
// (line numbers aside); every value must be followed by a NUL in the buffer.
//
// Input: the bytes of the LDIF.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"
#include "lines/ldif_read.hpp"
#include "lines/ldif_write.hpp"
#include "show_bytes.hpp"

namespace {

struct Value {
    std::string name, value;
    int line;
    bool operator==(const Value&) const = default;
};

struct Entry {
    std::string dn;
    int line;
    std::vector<Value> values;
    bool operator==(const Entry&) const = default;
};

struct Verdict {
    std::vector<Entry> entries;
    std::string message;  // of a refusal
};

// ---- The model -------------------------------------------------------------

bool lower_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The value of a base64 text, strictly: none for anything else.
bool decode(std::string_view text, std::string& out) {
    static const std::string A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return false;
    }
    std::string bits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t at = A.find(text[i]);
        if (at == std::string::npos) {
            const bool pad_ok = text[i] == '=' && i + 2 >= text.size() &&
                                (i + 1 == text.size() || text[i + 1] == '=');
            if (!pad_ok) {
                return false;
            }
            continue;
        }
        if (text.find('=') < i) {
            return false;
        }
        for (int b = 5; b >= 0; --b) {
            bits += ((at >> b) & 1U) != 0 ? '1' : '0';
        }
    }
    if (bits.find('1', bits.size() / 8 * 8) != std::string::npos) {
        return false;  // bits left over
    }
    out.clear();
    for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
        out += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    }
    return true;
}

struct Joined {
    std::string text;
    int line;
};

std::string at_line(int line, const char* why) {
    return "Line " + std::to_string(line) + " of in: " + why;
}

Verdict model(std::string_view in) {
    Verdict v;
    // The physical lines, without CR LF, LF or a CR at the very end.
    std::vector<std::string> physical;
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t lf = in.find('\n', at);
        std::string line(in.substr(at, lf == in.npos ? in.npos : lf - at));
        at = lf == in.npos ? in.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        physical.push_back(line);
    }
    std::vector<Joined> lines;
    for (std::size_t i = 0; i < physical.size(); ++i) {
        const std::string& p = physical[i];
        const int number = static_cast<int>(i) + 1;
        if (!p.empty() && p[0] == ' ') {
            if (lines.empty() || lines.back().text.empty()) {
                v.message = at_line(number, "a line that begins with a space continues no line.");
                break;
            }
            lines.back().text += p.substr(1);
        } else {
            lines.push_back({p, number});
        }
    }
    bool in_entry = false, first = true;
    // A refusal: the entries handed over before it (not the one it is in).
    const auto refuse = [&](int line, const char* why) {
        if (in_entry) {
            v.entries.pop_back();
        }
        return Verdict{std::move(v.entries), at_line(line, why)};
    };
    for (const Joined& l : lines) {
        if (l.text.empty()) {
            in_entry = false;
            continue;
        }
        if (l.text[0] == '#') {
            continue;
        }
        const std::size_t colon = l.text.find(':');
        const std::string name = l.text.substr(0, colon);
        bool named = colon != std::string::npos && !name.empty() &&
                     name.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789-.;") == std::string::npos;
        if (!named) {
            return refuse(l.line, "not an attribute line (NAME: VALUE).");
        }
        std::string rest = l.text.substr(colon + 1), value;
        if (!rest.empty() && rest[0] == '<') {
            return refuse(l.line, "a value from a URL (:<), which is not read.");
        }
        const bool b64 = !rest.empty() && rest[0] == ':';
        rest = rest.substr(b64 ? 1 : 0);
        rest = rest.substr(std::min(rest.find_first_not_of(' '), rest.size()));
        if (!b64) {
            value = rest;
        } else if (!decode(rest, value)) {
            return refuse(l.line, "a value that is not base64.");
        }
        const bool was_first = first;
        first = false;
        if (in_entry) {
            if (lower_equal(name, "changetype")) {
                return refuse(l.line, "a change record (changetype:), not an entry.");
            }
            v.entries.back().values.push_back({name, value, l.line});
        } else if (lower_equal(name, "dn")) {
            v.entries.push_back({value, l.line, {}});
            in_entry = true;
        } else if (was_first && lower_equal(name, "version")) {
            if (value != "1") {
                return refuse(l.line, "an LDIF version other than 1.");
            }
        } else {
            return refuse(l.line, "an entry that does not begin with dn:.");
        }
    }
    return v;
}

// ---- Running the program ---------------------------------------------------

Verdict run_read(std::string_view in) {
    // Exactly the bytes and the one writable byte after them.
    const std::unique_ptr<char[]> text(new char[in.size() + 1]);
    if (!in.empty()) {
        std::memcpy(text.get(), in.data(), in.size());
    }
    text[in.size()] = 'Z';
    Verdict v;
    try {
        quillet::read_ldif(text.get(), in.size(), "in", [&](const quillet::LdifRecord& r) {
            const auto ended = [&](std::string_view s) {
                if (s.data() < text.get() || s.data() + s.size() > text.get() + in.size() ||
                    s.data()[s.size()] != '\0') {
                    std::fprintf(stderr, "read_ldif: a value outside the text or not ended\n");
                    std::abort();
                }
            };
            ended(r.dn);
            Entry e{std::string(r.dn), r.line, {}};
            for (const quillet::LdifValue& x : r.values) {
                ended(x.value);
                e.values.push_back({std::string(x.name), std::string(x.value), x.line});
            }
            v.entries.push_back(std::move(e));
        });
    } catch (const quillet::Failure& failure) {
        v.message = failure.what();
    }
    return v;
}

// ---- Comparing -------------------------------------------------------------

void show(const char* name, std::string_view bytes) {
    fuzz::show_bytes(name, bytes);
}

void show(const char* name, const Verdict& v) {
    std::fprintf(stderr, "%s: %zu entries\n", name, v.entries.size());
    show("  message", v.message);
    for (const Entry& e : v.entries) {
        std::fprintf(stderr, "  line %d\n", e.line);
        show("  dn", e.dn);
        for (const Value& x : e.values) {
            std::fprintf(stderr, "    line %d\n", x.line);
            show("    name", x.name);
            show("    value", x.value);
        }
    }
}

void compare(const char* what, std::string_view text, const Verdict& want, bool lines) {
    Verdict got = run_read(text);
    if (!lines) {
        for (Entry& e : got.entries) {
            e.line = 0;
            for (Value& x : e.values) {
                x.line = 0;
            }
        }
    }
    if (got.entries == want.entries && got.message == want.message) {
        return;
    }
    std::fprintf(stderr, "read_ldif (%s) differs from the model\n", what);
    show("text", text);
    show("expected", want);
    show("got", got);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Verdict want = model(text);
    compare("the input", text, want, true);
    if (!want.message.empty()) {
        return 0;
    }
    // Written out again, every value as ldif_line writes it, it reads the same.
    std::string again;
    for (Entry& e : want.entries) {
        quillet::ldif_line(again, "dn", e.dn);
        e.line = 0;
        for (Value& x : e.values) {
            quillet::ldif_line(again, x.name, x.value);
            x.line = 0;
        }
        again += '\n';
    }
    compare("written out again", again, want, false);
    return 0;
}
