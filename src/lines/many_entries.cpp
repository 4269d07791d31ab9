#include "lines/many_entries.hpp"

#include <cstdint>
#include <cstring>

#include "lines/entry_line.hpp"
#include "lines/name_hash.hpp"
#include "lines/line_copy.hpp"
#include "lines/line_rules.hpp"

namespace quillet {
namespace {

// The first entries of the users in a list, as a Match for
// LineCopy::copy_until: the candidates are the entry lines (entry_name) of
// the users still waiting, found in the buffer, line by line, by a look-up
// of the name in an open-addressing table of the users' indexes; a match is
// taken off the list.
class Listed {
public:
    // The users user_of(0) ... user_of(count - 1), views that outlive it.
    Listed(std::size_t count, const UserOf& user_of) : waiting_(count), taken_(count, false) {
        std::size_t size = 16;
        while (size < 2 * count) {
            size *= 2;
        }
        slots_.assign(size, 0);
        users_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            users_.push_back(user_of(i));
            std::size_t at = name_hash(users_[i]) & (size - 1);
            while (slots_[at] != 0) {
                at = (at + 1) & (size - 1);
            }
            slots_[at] = static_cast<std::uint32_t>(i + 1);
        }
    }

    bool done() const { return waiting_ == 0; }
    // The index of the user of the last match.
    std::size_t found() const { return found_; }

    std::size_t candidate(std::string_view w, std::size_t p) {
        while (p < w.size()) {
            const void* lf = std::memchr(w.data() + p, '\n', w.size() - p);
            if (lf == nullptr) {
                break;
            }
            const std::size_t end =
                static_cast<std::size_t>(static_cast<const char*>(lf) - w.data()) + 1;
            if (const std::optional<std::size_t> i = waiting(line_text(w.substr(p, end - p)))) {
                candidate_at_ = w.data() + p;  // operator() need not look it up again
                candidate_ = *i;
                return p;
            }
            p = end;
        }
        return std::string_view::npos;
    }
    bool operator()(std::string_view text) {
        const std::optional<std::size_t> i =
            text.data() == candidate_at_ ? std::optional(candidate_) : waiting(text);
        candidate_at_ = nullptr;
        if (!i) {
            return false;
        }
        found_ = *i;
        taken_[*i] = true;
        --waiting_;
        return true;
    }

private:
    // The index of the waiting user whose entry line has the text `text`.
    std::optional<std::size_t> waiting(std::string_view text) const {
        const std::optional<std::string_view> name = entry_name(text);
        if (!name) {
            return std::nullopt;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = name_hash(*name) & mask; slots_[at] != 0; at = (at + 1) & mask) {
            const std::size_t i = slots_[at] - 1;
            if (users_[i] == *name) {
                return taken_[i] ? std::nullopt : std::optional(i);
            }
        }
        return std::nullopt;
    }

    std::vector<std::string_view> users_;
    std::vector<std::uint32_t> slots_;  // a user's index + 1; 0: free
    std::size_t waiting_;
    std::vector<bool> taken_;
    std::size_t found_ = 0;
    const char* candidate_at_ = nullptr;  // the line candidate() found last, and its user
    std::size_t candidate_ = 0;
};

// The users of a vector, by index.
UserOf names_in(const std::vector<std::string>& users) {
    return [&users](std::size_t i) { return std::string_view(users[i]); };
}

}  // namespace

std::vector<std::optional<std::string>> find_hashes(Reader& in, std::size_t count,
                                                    const UserOf& user_of) {
    LineCopy search(in);
    Listed listed(count, user_of);
    std::vector<std::optional<std::string>> hashes(count);
    std::string line;
    while (!listed.done() && search.copy_until(listed, line)) {
        hashes[listed.found()] = std::string(hash_field(line_text(line)));
    }
    return hashes;
}

std::vector<std::optional<std::string>> find_hashes(Reader& in,
                                                    const std::vector<std::string>& users) {
    return find_hashes(in, users.size(), names_in(users));
}

namespace {

// update_many for the users that `listed` waits for, `count` of them, the
// new line of the i-th given by line_for (a view that lasts until its next
// call).
template <class NewLine>
std::vector<bool> update_listed(Reader& in, Writer& out, Listed listed, std::size_t count,
                                const NewLine& line_for, Difference* difference) {
    LineCopy copy(in, out);
    std::vector<bool> replaced(count, false);
    std::string line;
    while (!listed.done() && copy.copy_until(listed, line)) {
        copy.replace(line, line_for(listed.found(), line_text(line)));
        replaced[listed.found()] = true;
    }
    copy.copy_rest();
    for (std::size_t i = 0; i < count; ++i) {
        if (!replaced[i]) {
            copy.append(line_for(i, std::nullopt));
        }
    }
    if (difference != nullptr) {
        *difference = copy.difference();
    }
    return replaced;
}

}  // namespace

std::vector<bool> update_many(Reader& in, Writer& out, std::size_t count, const UserOf& user_of,
                              const LineFor& line_for, Difference* difference) {
    std::string made;  // the new lines, one after another in the same memory
    return update_listed(
        in, out, Listed(count, user_of), count,
        [&](std::size_t i, std::optional<std::string_view> replaced) {
            line_for(i, replaced, made);
            return std::string_view(made);
        },
        difference);
}

std::vector<bool> update_many(Reader& in, Writer& out, const std::vector<std::string>& users,
                              const LineFor& line_for, Difference* difference) {
    return update_many(in, out, users.size(), names_in(users), line_for, difference);
}

std::vector<bool> update_many(Reader& in, Writer& out, const std::vector<NewEntry>& entries,
                              Difference* difference) {
    // The entries' own users and lines, not copies of them.
    auto user_of = [&entries](std::size_t i) { return std::string_view(entries[i].user); };
    return update_listed(
        in, out, Listed(entries.size(), user_of), entries.size(),
        [&entries](std::size_t i, std::optional<std::string_view>) {
            return std::string_view(entries[i].line);
        },
        difference);
}

}  // namespace quillet
