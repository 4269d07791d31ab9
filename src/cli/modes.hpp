// The modes for one user, the Settings that the options give every mode, and
// the steps that the operations share.
//
// main() turns the command line (see command_line.hpp) into one call, inside
// run() (run.hpp):
//   run([] { return create_mode(file, user); })    quillet -c file user
//   run([] { return update_mode(file, user); })    quillet file user
//   run([] { return verify_mode(file, user, s); }) quillet --verify file user
//   run([] { return delete_mode(file, user, s); }) quillet --delete file user
//   run([] { return batch_mode(file, list, create, s); })
//                                 quillet --batch [-c] file list (batch_mode.hpp)
//   run(usage)                                     anything else
// With the default Settings, create_mode and update_mode are exactly the two
// base modes.
// A mode either returns 0 with the file's new content on disk, or throws; run()
// prints what was thrown and returns 1. Every owner on the way (terminal
// settings, temporary file, a file the run made, descriptors) has cleaned up
// by then, as the exception passed it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "lines/user_entry.hpp"
#include "password/methods.hpp"

namespace quillet {

class Answer;
class Reader;
class Writer;
struct Difference;

// What the options ask of a mode.
struct Settings {
    HashChoice hash;          // the method and cost of new hashes
    bool from_stdin = false;  // the password is one line of standard input
    bool quiet = false;       // no progress lines on standard output
    // `hash` was asked for (--method). Without it, a replaced entry keeps the
    // method and cost of its stored hash (see stored_hash.hpp; a method that
    // quillet cannot make, or none, gives `hash`), and new entries get `hash`.
    bool method_given = false;
    bool hashed = false;      // a batch list holds hashes, taken as given (batch_entries.hpp)
    bool in_place = false;    // the new content is always written in place (replace.hpp)
    bool ldif = false;        // a batch list is an LDIF (ldif_list.hpp); hashed is set too
    bool skip_other = false;  // its entries of other schemes are skipped, with a count
    // --cost without --method (update and batch): read for the method each
    // entry gets, by choice_for; the Failure of cost_for() when that method
    // does not take it.
    std::optional<std::string_view> cost_text;
};

// `quillet -c file user`: the file gets the single entry of `user`. Nothing
// is changed until the dialogue has succeeded; a file this run made is removed
// again if the run fails.
int create_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet file user`: the entry of `user` is changed, or appended, through a
// temporary file; its method is known (see Settings) before the password is
// asked for, so the answer follows that method's rules. Settings::in_place
// makes every changing mode write in place (replace.hpp). A failure before
// the copy over the password file leaves it unchanged and no temporary file;
// one during the copy keeps the temporary file and names it.
int update_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet --verify file user`: under a shared lock, finds the first entry of
// `user` ("User <user> not found in passwd file <file>." without one), lets
// the lock go (so that no update waits for the answer), asks
// for a password once by the rules of the stored hash's method, and says
// "Password for user <user> is correct." (status 0) or throws "Password for
// user <user> is wrong.". Never writes the file.
int verify_mode(const char* file, const char* user, const Settings& settings = {});

// `quillet --delete file user`: every entry of `user` is removed through a
// temporary file, as update_mode changes one; without an entry, the "not
// found" Failure and the file unchanged.
int delete_mode(const char* file, const char* user, const Settings& settings = {});

// For the operations in units of their own, the steps that the modes above
// share:

// How a rewrite changes the file: copies the lines of the first, changed, to
// the second, and returns where the output differs from the input (the
// LineCopy's difference(), line_copy.hpp: exact, or covering more), or throws.
using LineEdit = std::function<Difference(Reader&, Writer&)>;

// Takes the exclusive lock on `file` (lock_for_update), has `edit` copy its
// lines into a temporary file and writes the result over the file, as an
// update does. What `edit` throws leaves the file as it was, the temporary
// file removed, and goes up unchanged.
void rewrite_file(const char* file, bool in_place, const LineEdit& edit);

// The rules an answer is read by, from the stored hash it is checked against.
using AnswerRules = Method (*)(std::string_view stored);

// A password found right: the entry's stored hash and the answer.
struct CheckedPassword {
    std::string stored;
    std::unique_ptr<Answer> answer;
};

// The check of verify_mode: under a shared lock, finds the first entry of
// `user` in `file` (user_not_found() without one), lets the lock go, asks
// once for the password ("Password:", from standard input if `from_stdin`)
// by `rules` of the stored hash, and compares it in constant time. A wrong
// answer is wiped, with the stack below the caller, and throws "Password for
// user <user> is wrong."; a right one is returned, and the caller wipes it
// and then the stack (wipe_stack) once it is done with it.
CheckedPassword checked_password(const char* file, const char* user, AnswerRules rules,
                                 bool from_stdin);

// "User <user> not found in passwd file <file>."
Failure user_not_found(const char* user, const char* file);

// Prints `format` with `user` on standard output, unless settings.quiet.
void announce_user(const Settings& settings, const char* format, const char* user);

// The method and cost of the new hash of an entry whose stored hash field is
// `stored` (nullopt for a new entry): see Settings::method_given; with a
// Settings::cost_text, that cost read for its method (which may throw).
HashChoice choice_for(const Settings& settings, std::optional<std::string_view> stored);

// The line that announces where a user's new entry went: "Changing password
// for user %s\n" or "Adding user %s\n".
const char* placement_line(Placement where);

}  // namespace quillet
