/*
 * Prints a tab-separated row of name, method, cost and state for each entry that EntryLines
 * yields, while a shared lock on the file is held. Rows go through a buffered Writer, flushed
 * before status 0 is returned.
 */
#include "cli/list_mode.hpp"

#include <unistd.h>

#include <optional>
#include <string_view>

#include "base/fd.hpp"
#include "base/interrupt.hpp"
#include "cli/entry_view.hpp"
#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "lines/buffered_io.hpp"
#include "lines/entry_lines.hpp"
#include "password/stored_hash.hpp"

namespace quillet {
namespace {

// A line that was cut (`cut`) has a method nobody knows: its hash may be cut.
void write_row(Writer& out, std::string_view name, std::optional<std::string_view> field,
               bool cut) {
    StoredHash stored = read_stored_hash(field.value_or(""));
    stored.well_formed = stored.well_formed && !cut;
    // Without a field, a cut line ended before any ':' was seen, so the name itself may be
    // incomplete and is shown as cut.
    append_shown(out, name, cut && !field);
    out.put('\t');
    out.write(method_name(stored));
    out.put('\t');
    out.write(cost_text(stored));
    out.put('\t');
    out.write(stored.locked ? "locked\n" : "active\n");
}

}  // namespace

int list_mode(const char* file) {
    interrupt::install();
    OpenFile pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    Writer out(STDOUT_FILENO, "to standard output");
    EntryLines entries(in, REPORT_LINE_LIMIT);
    while (entries.next()) {
        write_row(out, entries.name(), entries.field(), entries.cut());
    }
    out.flush();
    return 0;
}

}  // namespace quillet
