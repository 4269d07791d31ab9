#include "lines/line_copy.hpp"

#include <algorithm>

namespace quillet {
namespace {

// What may wait on one side to be compared: a first difference that lies
// further on is not looked for (the offset found so far still covers it).
constexpr std::size_t AHEAD_LIMIT = std::size_t{1} << 20;

// How many of the last n bytes of a and b are the same.
std::size_t same_at_end(std::string_view a, std::string_view b, std::size_t n) {
    std::size_t k = 0;
    while (k < n && a[a.size() - 1 - k] == b[b.size() - 1 - k]) {
        ++k;
    }
    return k;
}

}  // namespace

void LineCopy::replace(std::string_view old, std::string_view entry) {
    // An entry that already ends as the old line does is written as it is.
    std::string_view now = entry;
    if (!entry.ends_with('\n') || old.ends_with("\r\n")) {
        replacing(made_, entry, old);
        now = made_;
    }
    const off_t old_at = in_.offset() - static_cast<off_t>(old.size());
    const off_t now_at = out_->offset();
    out_->write(now);
    changed(old, now, old_at, now_at);
}

void LineCopy::remove(std::string_view old) {
    changed(old, {}, in_.offset() - static_cast<off_t>(old.size()), out_->offset());
}

void LineCopy::append(std::string_view entry) {
    const std::string now = appending(entry, out_->last_bytes());
    const off_t now_at = out_->offset();
    out_->write(now);
    changed({}, now, in_.offset(), now_at);
}

void LineCopy::copy_rest() {
    for (;;) {
        std::string_view w = in_.window();
        if (w.empty()) {
            return;
        }
        pass(w, in_.offset());
        in_.consume(w.size());
    }
}

void LineCopy::pass(std::string_view bytes, off_t from) {
    if (out_ != nullptr) {
        out_->copy(bytes, from);
    }
    if (started_ && !settled_) {
        compare(bytes, false);
        compare(bytes, true);
    }
}

// The input's bytes from first_ on and the output's are two streams that grow
// apart as lines are replaced, removed and appended; they are compared as
// they grow, and the side that is ahead keeps what the other has not reached.
void LineCopy::compare(std::string_view bytes, bool old_side) {
    if (settled_) {
        return;
    }
    std::string& mine = old_side ? old_ahead_ : now_ahead_;
    std::string& theirs = old_side ? now_ahead_ : old_ahead_;
    if (!theirs.empty()) {
        const std::size_t n = std::min(bytes.size(), theirs.size());
        const std::size_t k = static_cast<std::size_t>(
            std::mismatch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                          theirs.begin())
                .first -
            bytes.begin());
        first_ += static_cast<off_t>(k);
        if (k < n) {
            settled_ = true;
            return;
        }
        theirs.erase(0, n);
        bytes.remove_prefix(n);
    }
    if (mine.size() + bytes.size() > AHEAD_LIMIT) {
        settled_ = true;
        return;
    }
    mine.append(bytes);
}

// `old` (read at old_at) became `now` (written at now_at).
void LineCopy::changed(std::string_view old, std::string_view now, off_t old_at, off_t now_at) {
    if (!started_ && old != now) {
        started_ = true;  // the copy was the same up to here: old_at == now_at
        first_ = now_at;
    }
    if (started_ && !settled_) {
        compare(now, false);
        compare(old, true);
    }
    // No byte after this change differs while the two stay in step; within
    // it, the bytes from the end that are the same do not either.
    const off_t now_end = now_at + static_cast<off_t>(now.size());
    off_t end = now_end;
    if (old_at == now_at && old.size() == now.size()) {
        end = now_at + static_cast<off_t>(old.size() - same_at_end(old, now, old.size()));
        if (old == now) {
            end = 0;
        }
    } else if (old_at + static_cast<off_t>(old.size()) == now_end) {
        end = now_end - static_cast<off_t>(same_at_end(old, now, std::min(old.size(), now.size())));
    }
    last_end_ = std::max(last_end_, end);
}

Difference LineCopy::difference() const {
    Difference d;
    d.old_size = in_.offset();
    d.new_size = out_ != nullptr ? out_->offset() : d.old_size;
    const off_t common = std::min(d.old_size, d.new_size);
    d.offset = started_ ? std::min(first_, common) : common;
    if (d.old_size != d.new_size) {
        d.end = d.new_size;
    } else if (d.offset == d.new_size) {
        d.end = d.offset;
    } else {
        d.end = std::max(last_end_, d.offset + 1);
    }
    return d;
}

}  // namespace quillet
