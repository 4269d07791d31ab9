#include "modes.hpp"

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
#include <vector>

#include "batch_list.hpp"
#include "entries.hpp"
#include "entry.hpp"
#include "failure.hpp"
#include "fd.hpp"
#include "interrupt.hpp"
#include "lines.hpp"
#include "passwd_file.hpp"
#include "password.hpp"
#include "replace.hpp"
#include "secrets.hpp"
#include "tempfile.hpp"
#include "update.hpp"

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
// and writes the result over the file. A failure in `edit` leaves the file
// as it was, the temporary file removed.
template <class Edit>
void rewrite(const char* file, bool in_place, Edit edit) {
    TempFile tmp;
    Fd pw = lock_for_update(file);
    Reader in(pw.get(), passwd_file(file));
    Writer out(tmp.fd(), tmp.description());
    edit(in, out);
    out.flush();
    replace_content(pw, file, tmp, in_place);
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

int run(const std::function<int()>& mode) {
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

int usage() {
    std::fputs("Usage: quillet [-c] passwordfile username\n", stderr);
    std::fputs("The -c flag creates a new file.\n", stderr);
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
    announce(settings, "Adding password for %s.\n", user);
    const std::string entry = new_entry(user, settings.hash, settings.from_stdin);
    replace_content(pw, file, entry, created, settings.in_place);
    created.keep();
    return 0;
}

int update_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    rewrite(file, settings.in_place, [user, &settings](Reader& in, Writer& out) {
        update_lines(in, out, user, [user, &settings](Placement where, Writer& w) {
            announce(settings, placement_line(where), user);
            w.write(new_entry(user, settings.hash, settings.from_stdin));
        });
    });
    return 0;
}

int verify_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    Fd pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    const std::optional<std::string> stored = find_hash(in, user);
    pw.reset();  // no lock is held while the password is asked for
    if (!stored) {
        throw not_found(user, file);
    }
    std::unique_ptr<Answer> answer =
        ask_password("Password:", method_of(*stored), settings.from_stdin);
    if (!matches(answer->c_str(), *stored)) {
        throw Failure("Password for user "s + user + " is wrong.");
    }
    announce(settings, "Password for user %s is correct.\n", user);
    return 0;
}

int delete_mode(const char* file, const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    rewrite(file, settings.in_place, [user, file, &settings](Reader& in, Writer& out) {
        if (delete_lines(in, out, user) == 0) {
            throw not_found(user, file);
        }
        announce(settings, "Deleting user %s\n", user);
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

}  // namespace

int batch_mode(const char* file, const char* list, bool create, const Settings& settings) {
    interrupt::install();
    SecretBuffer text;
    read_list(list, text);
    const std::vector<ListEntry> listed = parse_list(text, list_title(list), settings.hash.method);
    if (create) {
        Fd pw;  // before `created`, as in create_mode
        OwnedPath created;
        pw = lock_for_create(file, created);
        batch_create(file, hash_entries(listed, settings.hash, text), created, pw, settings);
        return 0;
    }
    rewrite(file, settings.in_place, [&listed, &settings, &text](Reader& in, Writer& out) {
        const std::vector<NewEntry> entries = hash_entries(listed, settings.hash, text);
        const std::vector<bool> replaced = update_many(in, out, entries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            announce(settings,
                     placement_line(replaced[i] ? Placement::replaced : Placement::appended),
                     entries[i].user.c_str());
        }
    });
    return 0;
}

}  // namespace quillet
