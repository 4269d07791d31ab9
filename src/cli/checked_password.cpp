/*
 * Turns a file and a user name into a stored hash with its matching answer, or throws. The hash is
 * held in a string of its own, so the prompt and the comparison need neither the file nor its
 * lock.
 */
#include "cli/checked_password.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "base/secrets.hpp"
#include "cli/user_messages.hpp"
#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "lines/buffered_io.hpp"
#include "lines/user_entry.hpp"
#include "password/ask_password.hpp"
#include "password/hash.hpp"

namespace quillet {
using namespace std::string_literals;

CheckedPassword checked_password(const char* file, const char* user, AnswerRules rules,
                                 bool from_stdin) {
    OpenFile pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    std::optional<std::string> stored = find_hash(in, user);
    pw.reset();  // no lock is held while the password is asked for
    if (!stored) {
        throw user_not_found(user, file);
    }
    // From here on only checked.stored holds the hash, as `stored` has been moved from.
    CheckedPassword checked{std::move(*stored), nullptr};
    checked.answer = ask_password("Password:", rules(checked.stored), from_stdin);
    if (!matches(checked.answer->c_str(), checked.stored)) {
        checked.answer.reset();
        // Comes after matches() and the reset, to cover what their frames left behind.
        wipe_stack();
        throw Failure("Password for user "s + printable(user) + " is wrong.");
    }
    return checked;
}

}  // namespace quillet
