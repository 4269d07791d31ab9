#include "lines/list_scan.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "lines/batch_list.hpp"
#include "lines/entry_line.hpp"
#include "lines/list_pieces.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

Failure too_large(std::string_view title, const std::string& most) {
    return Failure("List "s + std::string(title) + " is too large: at most " + most + ".");
}

constexpr std::size_t GUESS_MOST = std::size_t{1} << 17;

const std::string LONGER = "longer than " + std::to_string(LIST_LINE_LIMIT) + " bytes.";

}  // namespace

Failure list_line_failure(int line, std::string_view title, std::string_view reason) {
    return Failure("Line "s + std::to_string(line) + " of " + std::string(title) + ": " +
                   std::string(reason));
}

void ListedUsers::check(const ListEntry& e) {
    if (const std::string why = user_refusal(e.user); !why.empty()) {
        throw list_line_failure(e.line, title_, why);
    }
    check_listed(e);
}

Failure listed_twice(int line, std::string_view title, std::string_view user, int first) {
    return list_line_failure(line, title,
                             "user " + printable(user) + " is listed twice (first on line " +
                                 std::to_string(first) + ").");
}

Failure too_many_entries(std::string_view title) {
    return too_large(title, std::to_string(LIST_ENTRY_LIMIT) + " entries");
}

void ListedUsers::check_listed(const ListEntry& e) {
    if (const int first = first_line(e.user, e.line); first != 0) {
        throw listed_twice(e.line, title_, e.user, first);
    }
    if (listed_.size() > LIST_ENTRY_LIMIT) {
        throw too_many_entries(title_);
    }
}

namespace {

constexpr std::uint64_t HIGH = 0xFFFFFFFF00000000U;

// Where a fingerprint's search begins, in a table of `mask` + 1 slots.
std::size_t home(std::uint64_t slot_or_fingerprint, std::size_t mask) {
    return static_cast<std::size_t>(slot_or_fingerprint >> 32) & mask;
}

}  // namespace

int ListedUsers::first_line(std::string_view user, int line) {
    if (2 * (listed_.size() + 1) > slots_.size()) {
        grow();
    }
    const std::uint64_t fingerprint = std::hash<std::string_view>{}(user) & HIGH;
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = home(fingerprint, mask);
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        if ((slots_[slot] & HIGH) == fingerprint) {
            const Listed& l = listed_[(slots_[slot] & ~HIGH) - 1];
            if (std::string_view(names_).substr(l.at, l.size) == user) {
                return l.line;
            }
        }
    }
    listed_.push_back({names_.size(), user.size(), line});
    names_ += user;
    slots_[slot] = fingerprint | listed_.size();
    return 0;
}

void ListedUsers::reserve(std::size_t users) {
    if (!listed_.empty()) {
        return;
    }
    std::size_t slots = 1024;
    while (slots < 2 * users) {
        slots *= 2;
    }
    if (slots > slots_.size()) {
        slots_.assign(slots, 0);
    }
    listed_.reserve(users);
    names_.reserve(users * 8);
}

// Twice the slots (at first 1024), the users placed again.
void ListedUsers::grow() {
    std::vector<std::uint64_t> slots(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
    const std::size_t mask = slots.size() - 1;
    for (const std::uint64_t s : slots_) {
        if (s != 0) {
            std::size_t slot = home(s, mask);
            while (slots[slot] != 0) {
                slot = (slot + 1) & mask;
            }
            slots[slot] = s;
        }
    }
    slots_ = std::move(slots);
}

void ListedUsers::clear() {
    slots_ = {};
    listed_ = {};
    names_ = {};
}

std::string user_refusal(std::string_view user) {
    if (user.find('\0') != std::string::npos) {
        return "the user name holds a NUL byte.";
    }
    try {
        check_user_name(user);
    } catch (const Failure& failure) {
        return failure.what();
    }
    return {};
}

std::string list_line(char* line, char* stop, bool first, ListEntry& e) {
    if (first && std::string_view(line, stop).starts_with(BYTE_ORDER_MARK)) {
        line += BYTE_ORDER_MARK.size();
    }
    if (stop > line && stop[-1] == '\r') {
        --stop;
    }
    if (static_cast<std::size_t>(stop - line) > LIST_LINE_LIMIT) {
        return LONGER;
    }
    if (stop == line || *line == '#') {
        return {};
    }
    char* colon = static_cast<char*>(std::memchr(line, ':', static_cast<std::size_t>(stop - line)));
    if (colon == nullptr) {
        return "no ':' between user and password.";
    }
    *stop = '\0';
    e.user.assign(line, colon);
    e.password = colon + 1;
    e.size = static_cast<std::size_t>(stop - colon - 1);
    return user_refusal(e.user);
}

ListScan::ListScan(SecretBuffer& text, std::string_view title, bool lines)
    : text_(text), title_(title), users_(title), lines_(lines) {}

void ListScan::scan(bool at_end) {
    if (text_.size() > LIST_SIZE_LIMIT) {
        throw too_large(title_, std::to_string(LIST_SIZE_LIMIT >> 20) + " MiB");
    }
    if (!lines_) {
        return;
    }
    if (at_end && done_ == 0) {
        if (const std::size_t pieces = list_pieces(text_.size()); pieces > 1) {
            entries_ = scan_pieces(text_, title_, pieces);
            done_ = text_.size();
            return;
        }
    }
    if (entries_.capacity() == 0) {
        // Room for the entries the buffer's room suggests (a line of 16
        // bytes each, at most GUESS_MOST), so that a list read at once is
        // split without moves.
        const std::size_t guess = std::min(GUESS_MOST, text_.capacity() / 16);
        entries_.reserve(guess);
        passwords_.reserve(guess);
        users_.reserve(guess);
    }
    char* const data = text_.data();
    const std::size_t size = text_.size();
    while (done_ < size) {
        char* line = data + done_;
        const std::size_t left = size - done_;
        char* lf = static_cast<char*>(std::memchr(line, '\n', left));
        if (lf == nullptr) {
            // Its CR, and the byte-order mark of the first line, may follow.
            if (left > LIST_LINE_LIMIT + 1 + (number_ == 0 ? BYTE_ORDER_MARK.size() : 0)) {
                throw list_line_failure(number_ + 1, title_, LONGER);
            }
            if (!at_end) {
                return;
            }
        }
        ++number_;
        char* stop = lf == nullptr ? data + size : lf;
        done_ = static_cast<std::size_t>(stop - data) + (lf == nullptr ? 0 : 1);
        take(line, stop);
    }
}

void ListScan::take(char* line, char* stop) {
    ListEntry e;
    if (const std::string why = list_line(line, stop, number_ == 1, e); !why.empty()) {
        throw list_line_failure(number_, title_, why);
    }
    if (e.password == nullptr) {
        return;
    }
    e.line = number_;
    users_.check_listed(e);
    // The buffer may still move: the offset, and the pointer at the end.
    passwords_.push_back(static_cast<std::size_t>(e.password - text_.data()));
    entries_.push_back(std::move(e));
}

std::vector<ListEntry> ListScan::entries() {
    // Entries scanned in pieces have their pointers already.
    for (std::size_t i = 0; i < passwords_.size(); ++i) {
        entries_[i].password = text_.data() + passwords_[i];
    }
    users_.clear();
    return std::move(entries_);
}

}  // namespace quillet
