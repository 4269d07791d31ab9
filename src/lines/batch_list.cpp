/*
 * Turns a batch list into entries and checks them, throwing at the first bad one. Reading and
 * parsing share one ending: the buffer gets its closing NUL, then a last scan completes the
 * entries. These point into the caller's buffer, so it must stay alive while the two checks run on
 * them.
 */
#include "lines/batch_list.hpp"

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "lines/list_scan.hpp"
#include "password/given_hash.hpp"
#include "password/hash_cost.hpp"
#include "password/list_read.hpp"

namespace quillet {
namespace {

// The end of the list: the NUL after the content, and its last line.
std::vector<ListEntry> finish(SecretBuffer& text, ListScan& scan) {
    *text.grow(0) = '\0';
    scan.scan(true);
    return scan.entries();
}

}  // namespace

std::string list_title(std::string_view list) {
    return list == "-" ? "standard input" : printable(list);
}

std::vector<ListEntry> read_list(const char* list, SecretBuffer& text, ListForm form) {
    const std::string title = list_title(list);
    ListScan scan(text, title, form == ListForm::lines);
    // The callback passes false because the bytes read so far may stop in the middle of a line;
    // finish() makes the closing scan with true.
    read_list_bytes(list, title, text, LIST_SIZE_LIMIT, LIST_LINE_LIMIT,
                    [&scan] { scan.scan(false); });
    return finish(text, scan);
}

std::vector<ListEntry> parse_list(SecretBuffer& text, std::string_view title) {
    ListScan scan(text, title);
    return finish(text, scan);
}

void check_passwords(const std::vector<ListEntry>& listed, std::string_view title,
                     const std::vector<Method>& methods) {
    // Entry i is paired with methods[i] without a size check, so `methods` must hold at least as
    // many elements as `listed`.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        std::string why = refusal(methods[i], listed[i].password, listed[i].size);
        if (!why.empty()) {
            throw list_line_failure(listed[i].line, title, why);
        }
    }
}

void check_hashes(const std::vector<ListEntry>& listed, std::string_view title) {
    for (const ListEntry& e : listed) {
        const std::string_view hash(e.password, e.size);
        if (!is_given_hash(hash)) {
            throw list_line_failure(e.line, title,
                                    "not a hash of des, md5, sha256, sha512, bcrypt or yescrypt.");
        }
        // The cost is asked only of a hash whose form was accepted above.
        if (const std::string why = too_costly(hash); !why.empty()) {
            throw list_line_failure(e.line, title, why + ".");
        }
    }
}

}  // namespace quillet
