#include "lines/many_entries.hpp"

#include <unordered_map>

#include "lines/entry_line.hpp"
#include "lines/line_copy.hpp"
#include "lines/line_rules.hpp"

namespace quillet {
namespace {

// The first entries of the users in a list, as a Match for
// LineCopy::copy_until: every line is a candidate, and a match is taken off
// the list.
class Listed {
public:
    // The users user_of(0) ... user_of(count - 1), views that outlive it.
    template <class UserOf>
    Listed(std::size_t count, const UserOf& user_of) {
        waiting_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            waiting_.emplace(user_of(i), i);
        }
    }
    explicit Listed(const std::vector<std::string>& users)
        : Listed(users.size(), [&users](std::size_t i) { return std::string_view(users[i]); }) {}

    bool done() const { return waiting_.empty(); }
    // The index of the user of the last match.
    std::size_t found() const { return found_; }

    static std::size_t candidate(std::string_view /*w*/, std::size_t p) { return p; }
    bool operator()(std::string_view text) {
        std::optional<std::string_view> name = entry_name(text);
        if (!name) {
            return false;
        }
        auto at = waiting_.find(*name);
        if (at == waiting_.end()) {
            return false;
        }
        found_ = at->second;
        waiting_.erase(at);
        return true;
    }

private:
    std::unordered_map<std::string_view, std::size_t> waiting_;
    std::size_t found_ = 0;
};

}  // namespace

std::vector<std::optional<std::string>> find_hashes(Reader& in,
                                                    const std::vector<std::string>& users) {
    LineCopy search(in);
    Listed listed(users);
    std::vector<std::optional<std::string>> hashes(users.size());
    std::string line;
    while (!listed.done() && search.copy_until(listed, line)) {
        hashes[listed.found()] = std::string(hash_field(line_text(line)));
    }
    return hashes;
}

namespace {

// update_many for the users that `listed` waits for, `count` of them, the
// new line of the i-th given by line_for (a string or a view of one).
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

std::vector<bool> update_many(Reader& in, Writer& out, const std::vector<std::string>& users,
                              const LineFor& line_for, Difference* difference) {
    return update_listed(in, out, Listed(users), users.size(), line_for, difference);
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
