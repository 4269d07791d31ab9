#include "cli/check_mode.hpp"

#include <unistd.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/interrupt.hpp"
#include "cli/command_line.hpp"
#include "cli/entry_view.hpp"
#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "lines/buffered_io.hpp"
#include "lines/entry_line.hpp"
#include "lines/line_rules.hpp"
#include "password/hash_cost.hpp"
#include "password/hash_policy.hpp"
#include "password/stored_hash.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// The findings of the hash `field` of an entry that is not locked.
void judge_hash(std::string_view field, const StoredHash& stored, const Audit& audit,
                std::vector<std::string>& findings) {
    if (!stored.method || !stored.well_formed) {
        findings.emplace_back("malformed hash");
        return;
    }
    const Method method = *stored.method;
    const std::string name = info(method).name;
    if (is_legacy(field, stored)) {
        findings.push_back("legacy method " + name);
    }
    if (is_too_cheap(field, stored)) {
        findings.push_back(name + " at cost " + cost_text(stored) + " is too cheap");
    }
    if (audit.method && method != *audit.method) {
        findings.push_back("method " + name + ", not " + info(*audit.method).name);
    }
    if (audit.cost != 0 && method == audit.cost_method && stored.cost &&
        *stored.cost < audit.cost) {
        findings.push_back("cost " + std::to_string(*stored.cost) + ", below " +
                           std::to_string(audit.cost));
    }
    if (std::string why = too_costly(field); !why.empty()) {
        findings.push_back(std::move(why));
    }
}

class Report {
public:
    explicit Report(const Audit& audit)
        : audit_(audit), out_(STDOUT_FILENO, "to standard output") {}

    // One entry line, number `number`, named `name`; `cut` when only the
    // first REPORT_LINE_LIMIT bytes of it were read.
    void entry(int number, std::string_view name, std::string_view line, bool cut) {
        ++entries_;
        std::vector<std::string> findings;
        const std::optional<std::string_view> field = line.find(':') == std::string_view::npos
                                                          ? std::nullopt
                                                          : std::optional(hash_field(line));
        const StoredHash stored = read_stored_hash(field.value_or(""));
        const bool name_cut = cut && !field;
        // A name that was cut is not the user's: it is not counted.
        const auto [first, fresh] =
            name_cut ? std::pair(first_line_.end(), true) : first_line_.emplace(name, number);
        if (cut) {
            findings.push_back("line longer than " + std::to_string(REPORT_LINE_LIMIT) +
                               " bytes, not checked");
        } else if (!field || !stored.locked) {
            if (!field) {
                findings.emplace_back("no ':' in the line");
            }
            if (!fresh) {
                findings.push_back("listed again (first on line " + std::to_string(first->second) +
                                   ")");
            }
            if (field) {
                judge_hash(*field, stored, audit_, findings);
            }
        }
        for (const std::string& f : findings) {
            out_.write("Line " + std::to_string(number) + ": user " + shown_name(name, name_cut) +
                       ": " + f + ".\n");
        }
        attention_ += findings.empty() ? 0 : 1;
    }

    // The summary; the status.
    int finish() {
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
    const Audit& audit_;
    Writer out_;
    std::unordered_map<std::string, int> first_line_;
    long entries_ = 0;
    long attention_ = 0;
};

}  // namespace

Audit audit_of(const Command& command) {
    Audit audit;
    if (command.method_given) {
        audit.method = command.hash.method;
    }
    audit.cost_method = command.hash.method;
    audit.cost = command.hash.cost;
    audit.quiet = command.quiet;
    return audit;
}

int check_mode(const char* file, const Audit& audit) {
    interrupt::install();
    OpenFile pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    Report report(audit);
    std::string line;
    bool cut = false;
    for (int number = 1;; ++number) {
        const bool end = getline_cut(line, in, REPORT_LINE_LIMIT, cut) == 1;
        if (end && line.empty()) {
            break;
        }
        if (const std::optional<std::string_view> name = entry_name(line_text(line))) {
            report.entry(number, *name, line_text(line), cut);
        }
        if (end) {
            break;
        }
    }
    return report.finish();
}

}  // namespace quillet
