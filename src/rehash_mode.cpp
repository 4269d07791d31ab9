#include "rehash_mode.hpp"

#include <memory>
#include <optional>
#include <string>

#include "console.hpp"
#include "entries.hpp"
#include "entry.hpp"
#include "entry_view.hpp"
#include "failure.hpp"
#include "fd.hpp"
#include "hash_policy.hpp"
#include "interrupt.hpp"
#include "lines.hpp"
#include "modes.hpp"
#include "passwd_file.hpp"
#include "password.hpp"
#include "secrets.hpp"
#include "update.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// The rules of the answer for a stored hash: its method's, but never the
// 8-key des rules, which would cut a longer password.
Method answer_rules(const std::string& stored) {
    const Method method = method_of(stored);
    return method == Method::des ? Method::sha512 : method;
}

// The first entry's hash of `user` and the answer that matches it, checked
// under a shared lock that is let go before this returns.
std::unique_ptr<Answer> checked(const char* file, const char* user, const Settings& settings,
                                std::string& stored) {
    Fd pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    const std::optional<std::string> found = find_hash(in, user);
    pw.reset();  // no lock is held while the password is asked for
    if (!found) {
        throw user_not_found(user, file);
    }
    stored = *found;
    std::unique_ptr<Answer> answer =
        ask_password("Password:", answer_rules(stored), settings.from_stdin);
    if (!matches(answer->c_str(), stored)) {
        throw Failure("Password for user "s + user + " is wrong.");
    }
    return answer;
}

// Replaces the first entry of `user`, if it still holds `stored`, by `line`.
void replace_entry(const char* file, const char* user, const std::string& stored,
                   const std::string& line, bool in_place) {
    const std::string_view name = user;
    rewrite_file(file, in_place, [&](Reader& in, Writer& out) {
        LineCopy copy(in, out);
        EntryOf entry(name);
        std::string old;
        if (!copy.copy_until(entry, old) || hash_field(line_text(old)) != stored) {
            throw Failure("The entry of user "s + user +
                          " changed while it was checked; it was not rehashed.");
        }
        copy.replace(old, line);
        copy.copy_rest();
    });
}

}  // namespace

int rehash_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    std::string stored;
    std::unique_ptr<Answer> answer = checked(file, user, settings, stored);
    announce_user(settings, "Password for user %s is correct.\n", user);
    HashChoice target = settings.hash;
    if (target.cost == 0) {
        target.cost = default_cost(target.method);
    }
    if (!needs_rehash(stored, target)) {
        answer.reset();
        wipe_stack();
        return 0;
    }
    const std::size_t size = answer->too_long() ? ANSWER_CAPACITY + 1 : answer->size();
    if (const std::string why = refusal(target.method, answer->c_str(), size); !why.empty()) {
        throw Failure(why);
    }
    const std::string line = entry_line(user, new_hash(target, answer->c_str()));
    answer.reset();
    wipe_stack();
    replace_entry(file, user, stored, line, settings.in_place);
    const std::string done =
        "Rehashed the entry of user %s with "s + info(target.method).name + ".\n";
    announce_user(settings, done.c_str(), user);
    return 0;
}

}  // namespace quillet
