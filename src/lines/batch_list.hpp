// The list of a batch run: lines "user:password", read into memory that is
// wiped when it goes (SecretBuffer, secrets.hpp), and checked line by line as
// it is read, so that the first bad line ends the run before the rest is read.
//
// A UTF-8 byte-order mark at the very start is skipped. A line ends at LF; a
// CR right before the LF, or at the very end of the last line (which may lack
// its LF), belongs to no line. The password is everything after the first
// ':'. Empty lines and lines starting with '#' are skipped. Every line is
// checked before anything is used: a line longer than LIST_LINE_LIMIT bytes
// (its line end not counted), a line without ':', a user name that the file
// format cannot hold or a user listed twice (read_list, parse_list), or a
// password that its method cannot take (check_passwords, see refusal() in
// methods.hpp) throws a Failure "Line N of LIST: <reason>". (A user name with a
// NUL byte is refused too: no command line could name that user afterwards.)
// A list of more than LIST_SIZE_LIMIT bytes or LIST_ENTRY_LIMIT entries throws
// "List LIST is too large: at most 256 MiB." or "...: at most 1000000
// entries." So what a list costs is bounded whoever wrote it: a line is
// refused once LIST_LINE_LIMIT bytes of it are read without its end.
//
// Calling sequence: read_list() (or parse_list() on a list in memory), then
// check_passwords() once the method of each entry is known (or, for a list of
// hashes, check_passwords() with the rules of the long methods and
// check_hashes()). The hashing is the caller's (cli/batch_entries.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/secrets.hpp"
#include "password/methods.hpp"

namespace quillet {

// One line of the list. `password` points into the list's buffer and ends
// with a NUL there (the line end was replaced); it lives as long as the buffer.
struct ListEntry {
    int line = 0;
    std::string user;
    const char* password = nullptr;
    std::size_t size = 0;
};

// What a list is called in messages: its path as printable() gives it
// (base/printable.hpp), or "standard input" for "-".
std::string list_title(std::string_view list);

// The most bytes of a line (before its line end), of entries and of bytes in
// all that a list may hold.
inline constexpr std::size_t LIST_LINE_LIMIT = 4096;
inline constexpr std::size_t LIST_ENTRY_LIMIT = 1000000;
inline constexpr std::size_t LIST_SIZE_LIMIT = std::size_t{256} * 1024 * 1024;

// Reads the file `list` ("-": standard input) into `text`, splitting its
// lines and checking their user names, in their order, as they come; the
// entries. The reading is read_list_bytes() (password/list_read.hpp): a
// terminal without echo, a file or pipe bounded by LIST_SIZE_LIMIT. Throws
// "Could not read list LIST: <error>" when it cannot be read, and the
// refusals above at the first bad line.
// With ListForm::bytes the list is read whole, within LIST_SIZE_LIMIT, and
// not split (an LDIF, ldif_list.hpp): no entries.
enum class ListForm { lines, bytes };
std::vector<ListEntry> read_list(const char* list, SecretBuffer& text,
                                 ListForm form = ListForm::lines);

// The same splitting and checks of a list that is all in `text` already.
// `title` names the list in messages.
std::vector<ListEntry> parse_list(SecretBuffer& text, std::string_view title);

// Checks that the password of each of `listed` can be hashed with its method
// (`methods`, one for each entry), in their order.
void check_passwords(const std::vector<ListEntry>& listed, std::string_view title,
                     const std::vector<Method>& methods);

// Throws "Line N of TITLE: not a hash of des, md5, sha256, sha512, bcrypt or
// yescrypt." for the first of `listed` whose hash is not taken as given
// (is_given_hash() in password/given_hash.hpp), or "Line N of TITLE:
// <too_costly()>." for the first that costs more.
void check_hashes(const std::vector<ListEntry>& listed, std::string_view title);

}  // namespace quillet
