#include "cli/rehash_mode.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "base/interrupt.hpp"
#include "base/printable.hpp"
#include "base/secrets.hpp"
#include "cli/entry_view.hpp"
#include "cli/checked_password.hpp"
#include "cli/mode_settings.hpp"
#include "cli/user_messages.hpp"
#include "file/rewrite.hpp"
#include "lines/entry_line.hpp"
#include "lines/line_copy.hpp"
#include "lines/user_entry.hpp"
#include "password/console.hpp"
#include "password/hash.hpp"
#include "password/hash_policy.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// The rules of the answer for a stored hash: its method's, but never the
// 8-key des rules, which would cut a longer password.
Method answer_rules(std::string_view stored) {
    const Method method = method_of(stored);
    // Any method without the 8-character limit would do for reading; the comparison still uses the
    // stored des hash.
    return method == Method::des ? Method::sha512 : method;
}

// Replaces the first entry of `user`, if it still holds `stored`, by `line`.
void replace_entry(const char* file, const char* user, const std::string& stored,
                   const std::string& line, bool in_place) {
    const std::string_view name = user;
    rewrite_file(file, in_place, [&](Reader& in, Writer& out) {
        Difference difference;
        if (!replace_unchanged(in, out, name, stored, line, &difference)) {
            throw Failure("The entry of user "s + printable(user) +
                          " changed while it was checked; it was not rehashed.");
        }
        return difference;
    });
}

}  // namespace

int rehash_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    CheckedPassword checked = checked_password(file, user, answer_rules, settings.from_stdin);
    const std::string& stored = checked.stored;
    std::unique_ptr<Answer>& answer = checked.answer;
    announce_user(settings, "Password for user %s is correct.\n", user);
    HashChoice target = settings.hash;
    // A cost of 0 means none was named; it is filled in so that needs_rehash() compares against a
    // real cost and new_hash() uses the same one.
    if (target.cost == 0) {
        target.cost = default_cost(target.method);
    }
    if (!needs_rehash(stored, target)) {
        answer.reset();
        wipe_stack();
        return 0;
    }
    // An answer that overflowed is passed as one more than the capacity, so that refusal() sees a
    // length beyond what was kept.
    const std::size_t size = answer->too_long() ? ANSWER_CAPACITY + 1 : answer->size();
    if (const std::string why = refusal(target.method, answer->c_str(), size); !why.empty()) {
        throw Failure(why);
    }
    const std::string line = entry_line(user, new_hash(target, answer->c_str()));
    // The plain password is gone before replace_entry(), which may have to wait for the lock.
    answer.reset();
    wipe_stack();
    replace_entry(file, user, stored, line, settings.in_place);
    const std::string done =
        "Rehashed the entry of user %s with "s + info(target.method).name + ".\n";
    announce_user(settings, done.c_str(), user);
    return 0;
}

}  // namespace quillet
