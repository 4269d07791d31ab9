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
// taken off the list (its slot marked taken: as the users differ, no other
// user's name is found past it).
class Listed {
public:
    // The users user_of(0) ... user_of(count - 1), views that outlive it.
    Listed(std::size_t count, const UserOf& user_of) : waiting_(count) {
        std::size_t size = 16;
        while (size < 2 * count) {
            size *= 2;
        }
        slots_.assign(size, FREE);
        users_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            users_.push_back(user_of(i));
            std::size_t at = name_hash(users_[i]) & (size - 1);
            while (slots_[at] != FREE) {
                at = (at + 1) & (size - 1);
            }
            slots_[at] = static_cast<std::uint32_t>(i + 1);
        }
    }

    bool done() const { return waiting_ == 0; }
    // The index of the user of the last match.
    std::size_t found() const { return found_; }

    // Every candidate ends in the window it is found in.
    std::size_t candidate(std::string_view w, std::size_t p) {
        if (done()) {
            return std::string_view::npos;
        }
        const char* const stop = w.data() + w.size();
        for (const char* at = w.data() + p; at < stop;) {
            const auto* lf = static_cast<const char*>(std::memchr(at, '\n', stop - at));
            if (lf == nullptr) {
                break;
            }
            const std::size_t slot = waiting(line_text(std::string_view(at, lf + 1)));
            if (slot != NONE) {
                candidate_at_ = at;  // operator() need not look it up again
                candidate_ = slot;
                candidate_end_ = static_cast<std::size_t>(lf + 1 - w.data());
                return static_cast<std::size_t>(at - w.data());
            }
            at = lf + 1;
        }
        return std::string_view::npos;
    }
    std::size_t candidate_end() const { return candidate_end_; }
    bool operator()(std::string_view text) {
        const std::size_t slot = text.data() == candidate_at_ ? candidate_ : waiting(text);
        candidate_at_ = nullptr;
        if (slot == NONE) {
            return false;
        }
        found_ = slots_[slot] - 1;
        slots_[slot] = TAKEN;
        --waiting_;
        return true;
    }

private:
    static constexpr std::uint32_t FREE = 0;
    static constexpr std::uint32_t TAKEN = UINT32_MAX;
    static constexpr std::size_t NONE = std::string_view::npos;

    // The slot of the waiting user whose entry line has the text `text`;
    // NONE for none.
    std::size_t waiting(std::string_view text) const {
        const std::optional<std::string_view> name = entry_name(text);
        if (!name) {
            return NONE;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = name_hash(*name) & mask; slots_[at] != FREE; at = (at + 1) & mask) {
            const std::uint32_t user = slots_[at];
            if (user != TAKEN && users_[user - 1] == *name) {
                return at;
            }
        }
        return NONE;
    }

    std::vector<std::string_view> users_;
    std::vector<std::uint32_t> slots_;  // a user's index + 1, FREE or TAKEN
    std::size_t waiting_;
    std::size_t found_ = 0;
    const char* candidate_at_ = nullptr;  // the line candidate() found last, its slot and end
    std::size_t candidate_ = 0;
    std::size_t candidate_end_ = 0;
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
    std::vector<unsigned char> found(count, 0);  // bytes: set once per line, cheaper than bits
    copy.copy_replacing(listed, [&](std::string_view text) {
        found[listed.found()] = 1;
        return line_for(listed.found(), std::optional(text));
    });
    std::vector<bool> replaced(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        if (found[i] != 0) {
            replaced[i] = true;
        } else {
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
