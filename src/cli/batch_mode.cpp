#include "cli/batch_mode.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "base/heap.hpp"
#include "base/interrupt.hpp"
#include "base/secrets.hpp"
#include "cli/batch_entries.hpp"
#include "cli/hash_choice.hpp"
#include "cli/ldif_list.hpp"
#include "cli/progress.hpp"
#include "cli/user_messages.hpp"
#include "file/file_lock.hpp"
#include "file/passwd_file.hpp"
#include "file/replace.hpp"
#include "file/rewrite.hpp"
#include "file/tempfile.hpp"
#include "lines/batch_list.hpp"
#include "lines/buffered_io.hpp"
#include "lines/entry_line.hpp"
#include "lines/line_copy.hpp"
#include "lines/many_entries.hpp"
#include "lines/user_entry.hpp"
#include "password/hash.hpp"

namespace quillet {
namespace {

// Both fields count: a plan of cost 10 and an entry that now gives cost 12 differ even when the
// method is the same, and the password is then hashed again.
bool same(const HashChoice& a, const HashChoice& b) {
    return a.method == b.method && a.cost == b.cost;
}

// The users of `listed`, by index: their own names.
UserOf listed_users(const std::vector<ListEntry>& listed) {
    return [&listed](std::size_t i) { return std::string_view(listed[i].user); };
}

// The choice for each listed user, from the file's entries read under a
// shared lock. The file is first opened as an update opens it, so that one
// that is missing or may not be written is told as update mode tells it,
// before any hashing.
std::vector<HashChoice> planned_choices(const char* file, const std::vector<ListEntry>& listed,
                                        const Settings& settings) {
    (void)open_for_update(file);
    if (settings.method_given) {
        return std::vector<HashChoice>(listed.size(), settings.hash);
    }
    OpenFile pw = lock_for_reading(file);
    Reader in(pw.get(), passwd_file(file));
    std::vector<HashChoice> choices;
    choices.reserve(listed.size());
    for (const std::optional<std::string>& stored :
         find_hashes(in, listed.size(), listed_users(listed))) {
        choices.push_back(choice_for(settings, stored));
    }
    return choices;
}

void announce_placements(const Settings& settings, const std::vector<ListEntry>& listed,
                         const std::vector<bool>& replaced) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
        announce_user(settings,
                      placement_line(replaced[i] ? Placement::replaced : Placement::appended),
                      listed[i].user.c_str());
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

// The entries of the list: its lines, or with settings.ldif its LDIF's
// entries (the count of those of other schemes skipped is told).
std::vector<ListEntry> listed_entries(const char* name, SecretBuffer& text,
                                      const std::string& title, const Settings& settings) {
    if (!settings.ldif) {
        return read_list(name, text);
    }
    (void)read_list(name, text, ListForm::bytes);
    LdifList list = parse_ldif_list(text, title, settings.skip_other);
    if (list.skipped > 0) {
        std::fprintf(stderr, "Skipped %zu entries of %s with a password of another scheme.\n",
                     list.skipped, title.c_str());
    }
    return std::move(list.entries);
}

// The entries of the list, each checked as far as it can be before the file
// is read: all of them when the method of every entry is known already.
std::vector<ListEntry> checked_list(const char* list, SecretBuffer& text,
                                    const std::string& title, bool create,
                                    const Settings& settings) {
    std::vector<ListEntry> listed = listed_entries(list, text, title, settings);
    if (listed.empty()) {
        throw Failure("List " + title + " holds no entries.");
    }
    if (settings.hashed || create) {
        check_passwords(listed, title, std::vector<Method>(listed.size(), list_method(settings)));
    }
    if (settings.hashed) {
        check_hashes(listed, title);
    }
    return listed;
}

// With `create`: the file gets exactly the listed entries.
void create_from_list(const char* file, const std::vector<ListEntry>& listed, SecretBuffer& text,
                      const Settings& settings) {
    const std::vector<NewEntry> entries = new_entries(listed, settings, text);
    OpenFile pw;  // before `created`, as in create_mode
    OwnedPath created;
    pw = lock_for_create(file, created);
    std::string content;
    for (const NewEntry& e : entries) {
        content += e.line;
    }
    for (const NewEntry& e : entries) {
        announce_user(settings, "Adding password for %s.\n", e.user.c_str());
    }
    replace_content(pw, file, content, created, settings.in_place);
    created.keep();
}

// A list of hashes: each listed entry set to its hash as given.
void update_with_hashes(const char* file, const std::vector<ListEntry>& listed,
                        SecretBuffer& text, const Settings& settings) {
    (void)open_for_update(file);  // told as update mode tells it
    const std::vector<NewEntry> entries = new_entries(listed, settings, text);
    rewrite_file(file, settings.in_place, [&](Reader& in, Writer& out) {
        Difference difference;
        announce_placements(settings, listed, update_many(in, out, entries, &difference));
        return difference;
    });
}

// A list of passwords: each hashed by the method its user's entry asks for
// (see choice_for), all before the exclusive lock; an entry whose method
// changed meanwhile is hashed again inside it, by the method it has now.
void update_with_passwords(const char* file, const std::vector<ListEntry>& listed,
                           SecretBuffer& text, const std::string& title,
                           const Settings& settings) {
    std::vector<HashChoice> choices = planned_choices(file, listed, settings);
    check_passwords(listed, title, methods_of(choices));
    std::vector<std::string> hashes;
    {
        Progress progress(listed.size(), settings.quiet);
        hashes = hash_listed(listed, choices, progress.counter());
    }
    rewrite_file(file, settings.in_place, [&](Reader& in, Writer& out) {
        auto line_for = [&](std::size_t i, std::optional<std::string_view> replaced,
                            std::string& line) {
            const HashChoice now = choice_for_entry(settings, replaced);
            if (!same(now, choices[i])) {
                check_passwords({listed[i]}, title, {now.method});
                hashes[i] = new_hash(now, listed[i].password);
                choices[i] = now;
            }
            entry_line(line, listed[i].user, hashes[i]);
        };
        Difference difference;
        announce_placements(settings, listed,
                            update_many(in, out, listed.size(), listed_users(listed), line_for,
                                        &difference));
        return difference;
    });
    text.wipe();
}

}  // namespace

int batch_mode(const char* file, const char* list, bool create, const Settings& settings) {
    reuse_freed_memory();  // its tables come and go one after another
    interrupt::install();
    SecretBuffer text;
    const std::string title = list_title(list);
    const std::vector<ListEntry> listed = checked_list(list, text, title, create, settings);
    if (create) {
        create_from_list(file, listed, text, settings);
    } else if (settings.hashed) {
        update_with_hashes(file, listed, text, settings);
    } else {
        update_with_passwords(file, listed, text, title, settings);
    }
    return 0;
}

}  // namespace quillet
