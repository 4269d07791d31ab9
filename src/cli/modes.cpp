#include "cli/modes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lines/batch_list.hpp"
#include "lines/entries.hpp"
#include "lines/entry.hpp"
#include "base/failure.hpp"
#include "base/fd.hpp"
#include "file/file_lock.hpp"
#include "cli/hashed_list.hpp"
#include "base/interrupt.hpp"
#include "lines/lines.hpp"
#include "file/passwd_file.hpp"
#include "password/password.hpp"
#include "cli/progress.hpp"
#include "file/replace.hpp"
#include "base/secrets.hpp"
#include "password/stored_hash.hpp"
#include "file/tempfile.hpp"
#include "lines/update.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

void announce(const char* format, const char* user) {
    std::printf(format, user);
    std::fflush(stdout);
}

void announce(const Settings& settings, const char* format, const char* user) {
    if (!settings.quiet) {
        announce(format, user);
    }
}

Failure not_found(const char* user, const char* file) {
    return Failure("User "s + user + " not found in " + passwd_file(file) + ".");
}

// Locks `file`, has `edit` copy its lines, changed, into a temporary file,
// and writes the result over the file, where the Difference that `edit`
// returns says it differs. A failure in `edit` leaves the file as it was,
// the temporary file removed.
template <class Edit>
void rewrite(const char* file, bool in_place, Edit edit) {
    TempFile tmp;
    Fd pw = lock_for_update(file);
    Reader in(pw.get(), passwd_file(file));
    Writer out(tmp.fd(), tmp.description());
    out.leave_holes();  // what is copied unchanged is read from the file when needed
    const Difference difference = edit(in, out);
    out.flush();
    tmp.copy_later(pw.get(), out.holes());
    replace_content(pw, file, tmp, difference, in_place);
}

// The method and cost of the new hash of an entry whose stored hash field is
// `stored` (nullopt for a new entry).
HashChoice choice_for(const Settings& settings, std::optional<std::string_view> stored) {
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

bool same(const HashChoice& a, const HashChoice& b) {
    return a.method == b.method && a.cost == b.cost;
}

const char* placement_line(Placement where) {
    return where == Placement::replaced ? "Changing password for user %s\n" : "Adding user %s\n";
}

// A closed standard stream would let the password file get descriptor 0, 1
// or 2, and a progress line could then land in it.
void open_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
            if (null != fd) {
                std::_Exit(1);  // nowhere left to say why
            }
        }
    }
}

void say(const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message);
}

}  // namespace

namespace {

int run_reporting(const std::function<int()>& mode) {
    try {
        open_standard_streams();
        keep_out_of_dumps();  // before any password is read
        return mode();
    } catch (const Failure& failure) {
        say(failure.what());
    } catch (const std::bad_alloc&) {
        say("Out of memory.");
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "Unexpected failure: %s\n", e.what());
    } catch (...) {
        say("Unexpected failure.");
    }
    return 1;
}

}  // namespace

int run(const std::function<int()>& mode) {
    const int status = run_reporting(mode);
    // Keys typed during the run (while it waited for a lock, or hashed) would
    // otherwise reach the next program that reads the terminal: a shell.
    interrupt::discard_type_ahead(STDIN_FILENO);
    return status;
}

int usage(const std::string& why) {
    std::fputs("Usage: quillet [-c] passwordfile username\n", stderr);
    std::fputs("The -c flag creates a new file.\n", stderr);
    std::fputs(why.c_str(), stderr);
    return 1;
}

int create_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    // Declared before `created`, so that a file this run made and must remove
    // goes while the lock is still held: a run waiting for the lock then finds
    // the name gone, and does not write into the removed file.
    Fd pw;
    OwnedPath created;
    pw = lock_for_create(file, created);
    const std::string entry = new_entry(user, settings.hash, settings.from_stdin, [&] {
        announce(settings, "Adding password for %s.\n", user);
    });
    replace_content(pw, file, entry, created, settings.in_place);
    created.keep();
    return 0;
}

int update_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    rewrite(file, settings.in_place, [user, &settings](Reader& in, Writer& out) {
        Difference difference;
        auto make = [user, &settings](Placement where, std::string_view replaced) {
            const std::optional<std::string_view> stored =
                where == Placement::replaced ? std::optional(hash_field(replaced)) : std::nullopt;
            return new_entry(user, choice_for(settings, stored), settings.from_stdin,
                             [&] { announce(settings, placement_line(where), user); });
        };
        update_lines(in, out, user, make, &difference);
        return difference;
    });
    return 0;
}

CheckedPassword checked_password(const char* file, const char* user, AnswerRules rules,
                                 bool from_stdin) {
    Fd pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    std::optional<std::string> stored = find_hash(in, user);
    pw.reset();  // no lock is held while the password is asked for
    if (!stored) {
        throw not_found(user, file);
    }
    CheckedPassword checked{std::move(*stored), nullptr};
    checked.answer = ask_password("Password:", rules(checked.stored), from_stdin);
    if (!matches(checked.answer->c_str(), checked.stored)) {
        checked.answer.reset();
        wipe_stack();
        throw Failure("Password for user "s + user + " is wrong.");
    }
    return checked;
}

int verify_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    checked_password(file, user, method_of, settings.from_stdin).answer.reset();
    wipe_stack();
    announce(settings, "Password for user %s is correct.\n", user);
    return 0;
}

int delete_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    rewrite(file, settings.in_place, [user, file, &settings](Reader& in, Writer& out) {
        Difference difference;
        if (delete_lines(in, out, user, &difference) == 0) {
            throw not_found(user, file);
        }
        announce(settings, "Deleting user %s\n", user);
        return difference;
    });
    return 0;
}

namespace {

// `create`: the file gets exactly `entries`.
void batch_create(const char* file, const std::vector<NewEntry>& entries, OwnedPath& created,
                  Fd& pw, const Settings& settings) {
    std::string content;
    for (const NewEntry& e : entries) {
        content += e.line;
    }
    for (const NewEntry& e : entries) {
        announce(settings, "Adding password for %s.\n", e.user.c_str());
    }
    replace_content(pw, file, content, created, settings.in_place);
    created.keep();
}

std::vector<std::string> users_of(const std::vector<ListEntry>& listed) {
    std::vector<std::string> users;
    users.reserve(listed.size());
    for (const ListEntry& e : listed) {
        users.push_back(e.user);
    }
    return users;
}

// The choice for each listed user, from the file's entries read under a
// shared lock. The file is first opened as an update opens it, so that one
// that is missing or may not be written is told as update mode tells it,
// before any hashing.
std::vector<HashChoice> planned_choices(const char* file, const std::vector<std::string>& users,
                                        const Settings& settings) {
    (void)open_for_update(file);
    if (settings.method_given) {
        return std::vector<HashChoice>(users.size(), settings.hash);
    }
    Fd pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    std::vector<HashChoice> choices;
    choices.reserve(users.size());
    for (const std::optional<std::string>& stored : find_hashes(in, users)) {
        choices.push_back(stored ? choice_for(settings, *stored) : settings.hash);
    }
    return choices;
}

void announce_placements(const Settings& settings, const std::vector<std::string>& users,
                         const std::vector<bool>& replaced) {
    for (std::size_t i = 0; i < users.size(); ++i) {
        announce(settings, placement_line(replaced[i] ? Placement::replaced : Placement::appended),
                 users[i].c_str());
    }
}

std::vector<Method> methods_of(const std::vector<HashChoice>& choices) {
    std::vector<Method> methods;
    methods.reserve(choices.size());
    for (const HashChoice& c : choices) {
        methods.push_back(c.method);
    }
    return methods;
}

}  // namespace

int batch_mode(const char* file, const char* list, bool create, const Settings& settings) {
    interrupt::install();
    SecretBuffer text;
    read_list(list, text);
    const std::string title = list_title(list);
    const std::vector<ListEntry> listed = parse_list(text, title);
    if (listed.empty()) {
        throw Failure("List " + title + " holds no entries.");
    }
    if (settings.hashed) {
        check_passwords(listed, title, std::vector<Method>(listed.size(), list_method(settings)));
        check_hashes(listed, title);
    }
    if (create) {
        if (!settings.hashed) {
            check_passwords(listed, title,
                            std::vector<Method>(listed.size(), settings.hash.method));
        }
        const std::vector<NewEntry> entries = new_entries(listed, settings, text);
        Fd pw;  // before `created`, as in create_mode
        OwnedPath created;
        pw = lock_for_create(file, created);
        batch_create(file, entries, created, pw, settings);
        return 0;
    }
    const std::vector<std::string> users = users_of(listed);
    if (settings.hashed) {
        (void)open_for_update(file);  // told as update mode tells it
        const std::vector<NewEntry> entries = new_entries(listed, settings, text);
        rewrite(file, settings.in_place, [&](Reader& in, Writer& out) {
            Difference difference;
            announce_placements(settings, users, update_many(in, out, entries, &difference));
            return difference;
        });
        return 0;
    }
    std::vector<HashChoice> choices = planned_choices(file, users, settings);
    check_passwords(listed, title, methods_of(choices));
    std::vector<std::string> hashes;
    {
        Progress progress(listed.size(), settings.quiet);
        hashes = hash_listed(listed, choices, progress.counter());
    }
    rewrite(file, settings.in_place, [&](Reader& in, Writer& out) {
        auto line_for = [&](std::size_t i, std::optional<std::string_view> replaced) {
            const HashChoice now = choice_for(
                settings, replaced ? std::optional(hash_field(*replaced)) : std::nullopt);
            if (!same(now, choices[i])) {
                // The entry changed since its method was read: hashed again,
                // by the method it has now, inside the lock.
                check_passwords({listed[i]}, title, {now.method});
                hashes[i] = new_hash(now, listed[i].password);
                choices[i] = now;
            }
            return entry_line(users[i], hashes[i]);
        };
        Difference difference;
        announce_placements(settings, users, update_many(in, out, users, line_for, &difference));
        return difference;
    });
    text.wipe();
    return 0;
}

void rewrite_file(const char* file, bool in_place, const LineEdit& edit) {
    rewrite(file, in_place, edit);
}

Failure user_not_found(const char* user, const char* file) {
    return not_found(user, file);
}

void announce_user(const Settings& settings, const char* format, const char* user) {
    announce(settings, format, user);
}

}  // namespace quillet
