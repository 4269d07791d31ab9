/*
 * Locks or unlocks a user's entries by running lock_lines as the edit inside rewrite_file. An
 * exception thrown from that edit leaves the password file as it was, because the new content
 * replaces it only after the edit returns.
 */
#include "cli/lock_mode.hpp"

#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "base/interrupt.hpp"
#include "base/printable.hpp"
#include "cli/mode_settings.hpp"
#include "cli/user_messages.hpp"
#include "file/passwd_file.hpp"
#include "file/rewrite.hpp"
#include "lines/entry_line.hpp"
#include "lines/line_copy.hpp"
#include "lines/user_entry.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// Thrown out of the edit when no entry needs the change: rewrite_file then
// writes nothing.
struct Unchanged {};

}  // namespace

int lock_mode(const char* file, const char* user, bool lock, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    const std::string_view name = user;
    try {
        rewrite_file(file, settings.in_place, [&](Reader& in, Writer& out) {
            Difference difference;
            const LockOutcome outcome = lock_lines(in, out, name, lock, &difference);
            if (outcome.lines == 0) {
                throw user_not_found(user, file);
            }
            // The counts narrow step by step: lines of the user, those with a ':', those altered.
            // With two entries of which one is already locked, locking gives 2, 2 and 1, and the
            // rewrite goes ahead.
            if (outcome.entries == 0) {
                throw Failure("The line of user "s + printable(user) + " in " + passwd_file(file) +
                              " has no ':': it is not an entry.");
            }
            if (outcome.changed == 0) {
                throw Unchanged{};
            }
            // Said before the file is replaced, so a failure may still follow it.
            announce_user(settings, lock ? "Locking user %s\n" : "Unlocking user %s\n", user);
            return difference;
        });
    } catch (const Unchanged&) {
        announce_user(settings, lock ? "User %s is already locked.\n" : "User %s is not locked.\n",
                      user);
    }
    return 0;
}

}  // namespace quillet
