/*
 * Each mode checks the user name and installs the interrupt handling before it touches the
 * password file, and ends by returning 0 or by an exception. Creating takes the lock, asks for the
 * hash and writes the whole content itself. Updating and deleting hand rewrite_file a callback
 * that copies from reader to writer and returns the Difference. Verifying only reports.
 */
#include "cli/user_modes.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/interrupt.hpp"
#include "base/secrets.hpp"
#include "cli/checked_password.hpp"
#include "cli/hash_choice.hpp"
#include "cli/user_messages.hpp"
#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "file/replace.hpp"
#include "file/rewrite.hpp"
#include "file/tempfile.hpp"
#include "lines/buffered_io.hpp"
#include "lines/entry_line.hpp"
#include "lines/user_entry.hpp"
#include "password/ask_password.hpp"
#include "password/methods.hpp"

namespace quillet {

int create_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    // Declared before `created`, so that a file this run made and must remove
    // goes while the lock is still held: a run waiting for the lock then finds
    // the name gone, and does not write into the removed file.
    OpenFile pw;
    OwnedPath created;
    pw = lock_for_create(file, created);
    // The dialogue runs with the file locked but its content not yet replaced; if it throws,
    // `created` still owns a file this run made.
    const std::string entry = entry_line(
        user, ask_new_hash(settings.hash, settings.from_stdin,
                           [&] { announce_user(settings, "Adding password for %s.\n", user); }));
    replace_content(pw, file, entry, created, settings.in_place);
    // Called only once replace_content has returned: any earlier, and a failed write would leave
    // the new file behind.
    created.keep();
    return 0;
}

int update_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    rewrite_file(file, settings.in_place, [user, &settings](Reader& in, Writer& out) {
        Difference difference;
        auto make = [user, &settings](Placement where, std::string_view replaced) {
            // Only a replaced entry has a stored hash for choice_for to go by; for an added one
            // `replaced` is not read.
            const std::optional<std::string_view> stored =
                where == Placement::replaced ? std::optional(hash_field(replaced)) : std::nullopt;
            return entry_line(
                user, ask_new_hash(choice_for(settings, stored), settings.from_stdin,
                                   [&] { announce_user(settings, placement_line(where), user); }));
        };
        update_lines(in, out, user, make, &difference);
        return difference;
    });
    return 0;
}

int verify_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    // The answer is dropped before the stack is wiped and the message printed, so it is not held
    // during output.
    checked_password(file, user, method_of, settings.from_stdin).answer.reset();
    wipe_stack();
    announce_user(settings, "Password for user %s is correct.\n", user);
    return 0;
}

int delete_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    rewrite_file(file, settings.in_place, [user, file, &settings](Reader& in, Writer& out) {
        Difference difference;
        // With no entry removed, the exception leaves the callback before a Difference is
        // returned. Several removed entries still give one message.
        if (delete_lines(in, out, user, &difference) == 0) {
            throw user_not_found(user, file);
        }
        announce_user(settings, "Deleting user %s\n", user);
        return difference;
    });
    return 0;
}

}  // namespace quillet
