/*
 * Turns a password file into LDIF records on standard output, one line at a time. ldif_export_mode
 * reads the file under a shared lock and passes each line with its number to Export, which drops
 * what is no entry, a user already seen, or a locked entry when only active ones are wanted. What
 * remains is built by put_record and written through a buffered Writer, which finish() must flush
 * at the end.
 */
#include "cli/ldif_export.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_map>

#include "base/fd.hpp"
#include "base/interrupt.hpp"
#include "base/printable.hpp"
#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "lines/buffered_io.hpp"
#include "lines/dn_value.hpp"
#include "lines/entry_line.hpp"
#include "lines/ldif_write.hpp"
#include "lines/line_rules.hpp"
#include "password/stored_hash.hpp"

namespace quillet {
namespace {

// The record of `user` with `hash`, and its empty line after it.
void put_record(std::string& out, std::string_view user, std::string_view hash,
                const LdifExport& how) {
    // Only the user is escaped: how.base is already a DN, whose commas separate its parts. It must
    // not be null here.
    ldif_line(out, "dn", "uid=" + dn_value(user) + "," + how.base);
    if (how.changes) {
        ldif_line(out, "changetype", "modify");
        ldif_line(out, "replace", "userPassword");
    } else if (how.person) {
        ldif_line(out, "objectClass", "inetOrgPerson");
        ldif_line(out, "cn", user);
        ldif_line(out, "sn", user);
    } else {
        ldif_line(out, "objectClass", "account");
        ldif_line(out, "objectClass", "simpleSecurityObject");
    }
    // In a modify record the lines after "replace: userPassword" may only be values of that
    // attribute, so uid is left out there.
    if (!how.changes) {
        ldif_line(out, "uid", user);
    }
    ldif_line(out, "userPassword", "{CRYPT}" + std::string(hash));
    out += how.changes ? "-\n\n" : "\n";
}

class Export {
public:
    Export(const char* file, const LdifExport& how)
        : file_(passwd_file(file)), how_(how), out_(STDOUT_FILENO, "to standard output") {}

    void line(int number, std::string_view text) {
        if (text.empty()) {
            return;
        }
        if (text.starts_with('#')) {
            note(number, "a comment, left out.");
            return;
        }
        if (text.find(':') == std::string_view::npos) {
            note(number, "not an entry (no ':'), left out.");
            return;
        }
        const std::string_view user = *entry_name(text);
        // Names that the directory takes for one ("Alice", "alice ") are one
        // user here too: a second record would change the first one's entry.
        auto [first, fresh] = first_line_.emplace(dn_key(user), number);
        if (!fresh) {
            note(number, "user " + printable(user) + " again (first on line " +
                             std::to_string(first->second) + "), left out.");
            return;
        }
        const std::string_view hash = hash_field(text);
        // Tested after the name was recorded: when a user's first entry is locked, a later active
        // one is still left out as a repeat.
        if (how_.active && read_stored_hash(hash).locked) {
            return;
        }
        record_.clear();
        put_record(record_, user, hash, how_);
        out_.write(record_);
    }

    void finish() { out_.flush(); }

private:
    void note(int number, const std::string& what) {
        out_.flush();  // the notes and the records in their order, when both go to one place
        std::fprintf(stderr, "Line %d of %s: %s\n", number, file_.c_str(), what.c_str());
    }

    std::string file_;
    LdifExport how_;
    Writer out_;
    std::string record_;
    std::unordered_map<std::string, int> first_line_;
};

}  // namespace

int ldif_export_mode(const char* file, const LdifExport& how) {
    interrupt::install();
    OpenFile pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    Export ex(file, how);
    std::string line;
    for (int number = 1;; ++number) {
        const bool end = getline_hit_end(line, in);
        // A last line without a newline comes with `end` set but has text, so it is still exported
        // before the loop stops; only an end with nothing read breaks here.
        if (end && line.empty()) {
            break;
        }
        ex.line(number, line_text(line));
        if (end) {
            break;
        }
    }
    ex.finish();
    return 0;
}

}  // namespace quillet
