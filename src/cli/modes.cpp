#include "cli/modes.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "base/interrupt.hpp"
#include "base/io.hpp"
#include "base/printable.hpp"
#include "base/secrets.hpp"
#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "file/read_sums.hpp"
#include "file/replace.hpp"
#include "file/tempfile.hpp"
#include "lines/buffered_io.hpp"
#include "lines/entry_line.hpp"
#include "lines/line_copy.hpp"
#include "lines/user_entry.hpp"
#include "password/ask_password.hpp"
#include "password/hash.hpp"
#include "password/stored_hash.hpp"

namespace quillet {
using namespace std::string_literals;

void announce_user(const Settings& settings, const char* format, const char* user) {
    if (!settings.quiet) {
        const std::string name = printable(user);
        const std::string_view text = format;
        const std::size_t at = text.find("%s");  // the one conversion of every format
        std::string line(text.substr(0, at));
        line.append(name).append(text.substr(at + 2));
        try {
            to_standard_output(line);
        } catch (const Failure&) {
            // An announcement that cannot be shown is no failure of the run.
        }
    }
}

Failure user_not_found(const char* user, const char* file) {
    return Failure("User "s + printable(user) + " not found in " + passwd_file(file) + ".");
}

void rewrite_file(const char* file, bool in_place, const LineEdit& edit) {
    TempFile tmp;
    OpenFile pw = lock_for_update(file);
    ReadSums sums;  // the journal's checksums, taken as the lines are read
    Reader in(pw.get(), passwd_file(file));
    in.tap(sums.tap());
    Writer out(tmp.fd(), tmp.description());
    out.leave_holes();  // what is copied unchanged is read from the file when needed
    const Difference difference = edit(in, out);
    out.flush();
    tmp.copy_later(pw.get(), out.holes());
    replace_content(pw, file, tmp, difference, in_place, &sums);
}

namespace {

// The method and cost of a new hash for an entry whose stored hash is
// `stored`, before a cost given without a method is read.
HashChoice kept_choice(const Settings& settings, std::optional<std::string_view> stored) {
    if (settings.method_given || !stored) {
        return settings.hash;
    }
    const StoredHash old = read_stored_hash(*stored);
    if (!old.method) {
        return settings.hash;
    }
    const MethodInfo& method = info(*old.method);
    HashChoice kept{*old.method, 0};
    if (old.cost && method.max_cost != 0 && *old.cost >= method.min_cost &&
        *old.cost <= method.max_cost) {
        kept.cost = *old.cost;
    }
    return kept;
}

}  // namespace

HashChoice choice_for(const Settings& settings, std::optional<std::string_view> stored) {
    HashChoice choice = kept_choice(settings, stored);
    if (settings.cost_text) {
        choice.cost = cost_for(choice.method, *settings.cost_text);
    }
    return choice;
}

const char* placement_line(Placement where) {
    return where == Placement::replaced ? "Changing password for user %s\n" : "Adding user %s\n";
}

int create_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    // Declared before `created`, so that a file this run made and must remove
    // goes while the lock is still held: a run waiting for the lock then finds
    // the name gone, and does not write into the removed file.
    OpenFile pw;
    OwnedPath created;
    pw = lock_for_create(file, created);
    const std::string entry = entry_line(
        user, ask_new_hash(settings.hash, settings.from_stdin,
                           [&] { announce_user(settings, "Adding password for %s.\n", user); }));
    replace_content(pw, file, entry, created, settings.in_place);
    created.keep();
    return 0;
}

int update_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    rewrite_file(file, settings.in_place, [user, &settings](Reader& in, Writer& out) {
        Difference difference;
        auto make = [user, &settings](Placement where, std::string_view replaced) {
            // Only a replaced line has an old hash whose method and cost can be kept; for an added
            // entry, choice_for() gets nullopt and uses the settings.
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

CheckedPassword checked_password(const char* file, const char* user, AnswerRules rules,
                                 bool from_stdin) {
    OpenFile pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    std::optional<std::string> stored = find_hash(in, user);
    pw.reset();  // no lock is held while the password is asked for
    if (!stored) {
        throw user_not_found(user, file);
    }
    CheckedPassword checked{std::move(*stored), nullptr};
    checked.answer = ask_password("Password:", rules(checked.stored), from_stdin);
    if (!matches(checked.answer->c_str(), checked.stored)) {
        checked.answer.reset();
        wipe_stack();
        throw Failure("Password for user "s + printable(user) + " is wrong.");
    }
    return checked;
}

int verify_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    // The hash itself is not needed here, so the answer is dropped in the same statement, before
    // the stack is wiped and the result announced.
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
        // Throwing from inside the edit keeps rewrite_file() from replacing the file when no line
        // was removed.
        if (delete_lines(in, out, user, &difference) == 0) {
            throw user_not_found(user, file);
        }
        announce_user(settings, "Deleting user %s\n", user);
        return difference;
    });
    return 0;
}

}  // namespace quillet
