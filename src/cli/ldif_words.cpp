/*
 * Collects the LDIF option words of the command line and judges whether they fit together.
 * take_ldif_word stores one word at a time in LdifWords and reports repeats and lacking values;
 * export_fits or fits_other_run then checks the combination, and put_ldif_words copies the result
 * into the Command. The stored views point into the arguments, which must outlive them.
 */
#include "cli/ldif_words.hpp"

#include <string>
#include <utility>

#include "base/failure.hpp"
#include "cli/command_line.hpp"

namespace quillet {
namespace {

LdifWord once(bool& flag) {
    return std::exchange(flag, true) ? LdifWord::repeated : LdifWord::taken;
}

LdifWord once(std::optional<std::string_view>& word, std::optional<std::string_view> value) {
    if (!value) {
        return LdifWord::needs_value;
    }
    if (word) {
        return LdifWord::repeated;
    }
    word = value;
    return LdifWord::taken;
}

// A flag given a value ("--active=x") is no option.
LdifWord flag(bool& f, std::optional<std::string_view> value) {
    return value ? LdifWord::other : once(f);
}

}  // namespace

LdifWord take_ldif_word(std::string_view word, LdifWords& w) {
    // The first '=' splits the word, so "base=dc=x" gives the name "base" and the value "dc=x".
    // "base=" gives an empty value, not a lacking one; export_fits refuses it later.
    const std::size_t eq = word.find('=');
    const std::string_view name = word.substr(0, eq);
    const auto value =
        eq == std::string_view::npos ? std::nullopt : std::optional(word.substr(eq + 1));
    if (name == "ldif") {
        return value ? once(w.file, value) : once(w.ldif);
    }
    if (name == "base") {
        return once(w.base, value);
    }
    if (name == "ldif-class") {
        return once(w.ldif_class, value);
    }
    if (name == "active") {
        return flag(w.active, value);
    }
    if (name == "changes") {
        return flag(w.changes, value);
    }
    if (name == "skip-other") {
        return flag(w.skip_other, value);
    }
    return LdifWord::other;
}

bool export_fits(const LdifWords& w) {
    return w.file && w.base && !w.base->empty() && !(w.ldif_class && w.changes) && !w.ldif &&
           !w.skip_other;
}

bool fits_other_run(const LdifWords& w, bool batch, bool hashed) {
    const bool export_words = w.file || w.base || w.ldif_class || w.active || w.changes;
    // Each clause reads as "absent, or its condition holds": --skip-other without --ldif fails the
    // last one, and --ldif with --hashed the middle one.
    return !export_words && (!w.ldif || (batch && !hashed)) && (!w.skip_other || w.ldif);
}

namespace {

LdifExport export_of(const LdifWords& w) {
    LdifExport e;
    // Requires that export_fits held, since an unset base must not be dereferenced.
    e.base = w.base->data();  // a whole argument's tail: it ends with a NUL
    e.active = w.active;
    e.changes = w.changes;
    if (w.ldif_class) {
        if (*w.ldif_class != "account" && *w.ldif_class != "person") {
            throw Failure("Unknown LDIF class " + std::string(*w.ldif_class) +
                          ": use account or person.");
        }
        e.person = *w.ldif_class == "person";
    }
    return e;
}

}  // namespace

void put_ldif_words(const LdifWords& w, Command& c) {
    c.hashed = c.hashed || w.ldif;
    c.ldif = w.ldif;
    c.skip_other = w.skip_other;
    if (c.operation == Operation::ldif_export) {
        c.ldif_export = export_of(w);
    }
}

}  // namespace quillet
