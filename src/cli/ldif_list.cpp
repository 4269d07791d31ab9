#include "cli/ldif_list.hpp"

#include <string>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "lines/ldif_read.hpp"
#include "lines/list_scan.hpp"

namespace quillet {
namespace {

constexpr std::string_view SCHEME = "{CRYPT}";

Failure entry_failure(const LdifRecord& r, std::string_view title, std::string_view what) {
    return Failure("Line " + std::to_string(r.line) + " of " + std::string(title) + ": entry " +
                   printable(r.dn) + " " + std::string(what));
}

// The one value of `name` in `r`, or nullptr when it has none.
const LdifValue* only_value(const LdifRecord& r, std::string_view name, std::string_view title) {
    const LdifValue* found = nullptr;
    for (const LdifValue& v : r.values) {
        if (same_name(v.name, name)) {
            if (found != nullptr) {
                throw entry_failure(r, title, "has more than one " + std::string(name) + ".");
            }
            found = &v;
        }
    }
    return found;
}

}  // namespace

LdifList parse_ldif_list(SecretBuffer& text, std::string_view title, bool skip_other) {
    LdifList list;
    ListedUsers users(title);
    // Only the two names taken are kept of an entry: a list of another
    // user's costs no more than its text, whatever its entries hold.
    read_ldif(text.data(), text.size(), title, [&](const LdifRecord& r) {
        const LdifValue* uid = only_value(r, "uid", title);
        const LdifValue* password = only_value(r, "userPassword", title);
        if (uid == nullptr || password == nullptr) {
            return;
        }
        if (!same_name(password->value.substr(0, SCHEME.size()), SCHEME)) {
            if (!skip_other) {
                throw entry_failure(r, title, "has a password of another scheme than {CRYPT}.");
            }
            ++list.skipped;
            return;
        }
        ListEntry e;
        e.line = r.line;
        e.user = uid->value;
        e.password = password->value.data() + SCHEME.size();
        e.size = password->value.size() - SCHEME.size();
        users.check(e);
        list.entries.push_back(std::move(e));
    }, {"uid", "userPassword"});
    return list;
}

}  // namespace quillet
