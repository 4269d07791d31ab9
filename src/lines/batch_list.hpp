// The list of a batch run: lines "user:password", read whole into memory
// that is wiped when it goes.
//
// A UTF-8 byte-order mark at the very start is skipped. A line ends at LF; a
// CR right before the LF, or at the very end of the last line (which may lack
// its LF), belongs to no line. The password is everything after the first
// ':'. Empty lines and lines starting with '#' are skipped. Every line is
// checked before anything is used: a line without ':', a user name that the
// file format cannot hold or a user listed twice (parse_list), or a password
// that its method cannot take (check_passwords, see refusal() in hash.hpp)
// throws a Failure "Line N of LIST: <reason>". (A user name with a NUL byte
// is refused too: no command line could name that user afterwards.)
//
// Calling sequence: read_list(), parse_list(), check_passwords() once the
// method of each entry is known, then hash_listed() (or hash_entries(), which
// wipes the passwords from memory once they are hashed).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lines/many_entries.hpp"
#include "password/methods.hpp"

namespace quillet {

// Bytes that may hold secrets: wiped before they are freed, also when the
// buffer grows. One byte after the content is always there for a NUL.
class SecretBuffer {
public:
    SecretBuffer() = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { wipe(); }

    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    void append(std::string_view bytes);
    // Room for at least `n` more bytes; returns where they go.
    char* grow(std::size_t n);
    void added(std::size_t n) { size_ += n; }
    void wipe();

private:
    void wipe_and_keep_size();

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One line of the list. `password` points into the list's buffer and ends
// with a NUL there (the line end was replaced); it lives as long as the buffer.
struct ListEntry {
    int line = 0;
    std::string user;
    const char* password = nullptr;
    std::size_t size = 0;
};

// The checks of each entry that parse_list reads, for a list of another
// form (ldif_list.hpp): the user name, and that no entry before has it.
class ListedUsers {
public:
    explicit ListedUsers(std::string_view title) : title_(title) {}
    // Throws "Line N of TITLE: <reason>" for `e`, whose user name is also
    // at `name`, which must stay there while this lives.
    void check(const ListEntry& e, std::string_view name);

private:
    std::string title_;
    std::unordered_map<std::string_view, int> first_line_;
};

// What a list is called in messages: its path, or "standard input" for "-".
std::string list_title(std::string_view list);

// Reads all of the file `list` ("-": standard input) into `text`, waiting
// for input also when standard input is non-blocking. A standard input that
// is a terminal is read with its echo (and its signal keys) off, as --stdin
// reads a password there (see terminal.hpp), up to an end of input (Ctrl-D).
// Throws "Could not read list LIST: <error>" on failure.
void read_list(const char* list, SecretBuffer& text);

// Splits the lines of `text` (as read_list leaves it) and checks their user
// names, in their order. `title` names the list in messages.
std::vector<ListEntry> parse_list(SecretBuffer& text, std::string_view title);

// Checks that the password of each of `listed` can be hashed with its method
// (`methods`, one for each entry), in their order.
void check_passwords(const std::vector<ListEntry>& listed, std::string_view title,
                     const std::vector<Method>& methods);

// parse_list, then check_passwords with `method` for every entry.
std::vector<ListEntry> parse_list(SecretBuffer& text, std::string_view title, Method method);

// The hashes of the passwords of `listed`, in order, each made with its own
// choice (`choices`, one for each entry) and a salt of its own, on all
// processors (see hash_all). The passwords stay in `text`. Each finished
// hash adds one to `done`, when given.
std::vector<std::string> hash_listed(const std::vector<ListEntry>& listed,
                                     const std::vector<HashChoice>& choices,
                                     std::atomic<std::size_t>* done = nullptr);

// The entry lines of `listed`, in order, each password hashed with `choice`
// and a salt of its own, on all processors (see hash_all); then `text`, which
// holds the passwords, is wiped. On a failure `text` is wiped by its owner.
// Each finished hash adds one to `done`, when given.
std::vector<NewEntry> hash_entries(const std::vector<ListEntry>& listed, const HashChoice& choice,
                                   SecretBuffer& text, std::atomic<std::size_t>* done = nullptr);

}  // namespace quillet
