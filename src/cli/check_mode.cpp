#include "cli/check_mode.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/interrupt.hpp"
#include "cli/command_line.hpp"
#include "cli/entry_view.hpp"
#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "lines/buffered_io.hpp"
#include "lines/entry_line.hpp"
#include "lines/entry_lines.hpp"
#include "lines/first_lines.hpp"
#include "lines/line_marks.hpp"
#include "lines/line_rules.hpp"
#include "password/hash_cost.hpp"
#include "password/hash_policy.hpp"
#include "password/stored_hash.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// Appends `n` in decimal.
void append_number(std::string& s, long n) {
    std::array<char, 24> digits;
    const auto [end, err] = std::to_chars(digits.begin(), digits.end(), n);
    s.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

// The report lines of one entry's findings, "Line N: user USER: REASON.",
// made in one string whose memory is kept from entry to entry.
class Findings {
public:
    // For the entry on line `number` named `name` (cut: `cut`).
    void start(int number, std::string_view name, bool cut) {
        number_ = number;
        name_ = name;
        cut_ = cut;
        count_ = 0;
        open_ = false;
        rows_.clear();
    }
    bool empty() const { return count_ == 0; }
    // A new finding: the string to append its reason to.
    std::string& add() {
        close();
        if (count_++ == 0) {
            head_.assign("Line ");
            append_number(head_, number_);
            head_.append(": user ");
            append_shown(head_, name_, cut_);
            head_.append(": ");
        }
        rows_.append(head_);
        open_ = true;
        return rows_;
    }
    void add(std::string_view reason) { add().append(reason); }
    // Every finding's report line.
    std::string_view rows() {
        close();
        return rows_;
    }

private:
    void close() {
        if (open_) {
            rows_.append(".\n");
            open_ = false;
        }
    }

    int number_ = 0;
    std::string_view name_;
    bool cut_ = false;
    std::size_t count_ = 0;
    bool open_ = false;  // the last row wants its end
    std::string head_;   // "Line N: user USER: "
    std::string rows_;
};

// The findings of the hash `field` of an entry that is not locked.
void judge_hash(std::string_view field, const StoredHash& stored, const Audit& audit,
                Findings& findings) {
    if (!stored.method || !stored.well_formed) {
        findings.add("malformed hash");
        return;
    }
    const Method method = *stored.method;
    const std::string_view name = info(method).name;
    if (is_legacy(field, stored)) {
        findings.add().append("legacy method ").append(name);
    }
    if (is_too_cheap(field, stored)) {
        findings.add().append(name).append(" at cost ").append(cost_text(stored)).append(
            " is too cheap");
    }
    if (audit.method && method != *audit.method) {
        findings.add().append("method ").append(name).append(", not ").append(
            info(*audit.method).name);
    }
    if (audit.cost != 0 && method == audit.cost_method && stored.cost &&
        *stored.cost < audit.cost) {
        findings.add("cost " + std::to_string(*stored.cost) + ", below " +
                     std::to_string(audit.cost));
    }
    // Only these methods' costs are weighed there.
    if (method == Method::bcrypt || method == Method::yescrypt) {
        if (std::string why = too_costly(field); !why.empty()) {
            findings.add(why);
        }
    }
}

// Room for the names of the file `fd` that `in` reads, not yet read from:
// as many as its size and the lines in the reader's first buffer foretell,
// in a table of at most one slot per 16 bytes of the file (its memory at
// most half the file's size, when the first lines are shorter than the rest).
void reserve_names(FirstLines& names, Reader& in, int fd) {
    struct stat st {};
    const std::string_view first = in.window();
    if (::fstat(fd, &st) != 0 || first.empty() || st.st_size <= 0) {
        return;  // left to grow
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    const auto lines = static_cast<std::size_t>(std::count(first.begin(), first.end(), '\n'));
    names.reserve(static_cast<std::size_t>(static_cast<double>(size) *
                                           static_cast<double>(lines) /
                                           static_cast<double>(first.size())),
                  size / 16);
}

class Report {
public:
    Report(const Audit& audit, LineMarks& marks)
        : audit_(audit), marks_(marks), out_(STDOUT_FILENO, "to standard output") {}

    FirstLines& first_lines() { return first_line_; }

    // One entry line, number `number`, named `name`, its text `line`; `cut`
    // when only the first REPORT_LINE_LIMIT bytes of it were read. Its
    // findings are written when HELD more entries have come, or at finish():
    // until then the bytes of `name` and `line` must stay (so the slot of its
    // name is fetched from memory while the entries before it are judged).
    void entry(int number, std::string_view name, std::string_view line, bool cut) {
        Entry next{number, name, line, cut, cut && name.size() == line.size(), {}};
        // A name that was cut is not the user's: it is not counted.
        if (!next.name_cut) {
            next.ahead = first_line_.ahead(name);
        }
        if (waiting_ == HELD) {
            judge(held_[first_]);
            held_[first_] = next;
            first_ = first_ + 1 == HELD ? 0 : first_ + 1;
        } else {
            held_[(first_ + waiting_++) % HELD] = next;
        }
    }

    // The summary; the status.
    int finish() {
        for (; waiting_ > 0; --waiting_) {
            judge(held_[first_]);
            first_ = first_ + 1 == HELD ? 0 : first_ + 1;
        }
        if (!audit_.quiet) {
            out_.write(attention_ == 0
                           ? (entries_ == 1
                                  ? "The 1 entry is fine.\n"s
                                  : "All "s + std::to_string(entries_) + " entries are fine.\n")
                           : std::to_string(attention_) + " of " + std::to_string(entries_) +
                                 " entries need attention.\n");
        }
        out_.flush();
        return attention_ == 0 ? 0 : 2;
    }

private:
    struct Entry {
        int number;
        std::string_view name;
        std::string_view line;
        bool cut;
        bool name_cut;
        FirstLines::Ahead ahead;
    };

    void judge(const Entry& e) {
        ++entries_;
        findings_.start(e.number, e.name, e.name_cut);
        const std::optional<std::string_view> field =
            e.name.size() == e.line.size() ? std::nullopt : std::optional(hash_field(e.line));
        const StoredHash stored = read_stored_hash(field.value_or(""));
        const std::uint32_t first = e.name_cut ? 0 : first_line(e.ahead, e.name, e.number);
        if (e.cut) {
            findings_.add("line longer than " + std::to_string(REPORT_LINE_LIMIT) +
                          " bytes, not checked");
        } else if (!field || !stored.locked) {
            if (!field) {
                findings_.add("no ':' in the line");
            }
            if (first != 0) {
                findings_.add().append("listed again (first on line ").append(
                    std::to_string(first)).append(")");
            }
            if (field) {
                judge_hash(*field, stored, audit_, findings_);
            }
        }
        if (!findings_.empty()) {
            out_.write(findings_.rows());
        }
        attention_ += findings_.empty() ? 0 : 1;
    }

    // The line an earlier entry named `name` is on, or 0 (then this one counts).
    std::uint32_t first_line(FirstLines::Ahead ahead, std::string_view name, int number) {
        return first_line_.first_or_add(ahead, static_cast<std::uint32_t>(number),
                                        [&](std::uint32_t earlier) {
                                            const std::string again =
                                                marks_.line(earlier, REPORT_LINE_LIMIT);
                                            return entry_name(line_text(again)) == name;
                                        });
    }

    const Audit& audit_;
    LineMarks& marks_;
    Writer out_;
    FirstLines first_line_;
    // The entries not yet judged, in file order: while they wait, the slots
    // of their names are fetched from memory.
    static constexpr std::size_t HELD = EntryLines::KEPT;
    std::array<Entry, HELD> held_{};
    std::size_t first_ = 0;    // the first of them in held_
    std::size_t waiting_ = 0;  // how many
    Findings findings_;
    long entries_ = 0;
    long attention_ = 0;
};

}  // namespace

Audit audit_of(const Command& command) {
    Audit audit;
    if (command.method_given) {
        audit.method = command.hash.method;
    }
    // Set even when no method was given, so that a cost alone still has a method to apply to.
    audit.cost_method = command.hash.method;
    audit.cost = command.hash.cost;
    audit.quiet = command.quiet;
    return audit;
}

int check_mode(const char* file, const Audit& audit) {
    interrupt::install();
    OpenFile pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    LineMarks marks(pw.get(), passwd_file(file));
    Report report(audit, marks);
    reserve_names(report.first_lines(), in, pw.get());
    EntryLines entries(in, REPORT_LINE_LIMIT);
    const auto mark = [&marks](std::uint32_t number, off_t at) { marks.mark(number, at); };
    while (entries.next(mark)) {
        report.entry(static_cast<int>(entries.number()), entries.name(), entries.text(),
                     entries.cut());
    }
    return report.finish();
}

}  // namespace quillet
