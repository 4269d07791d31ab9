// The password file's entries in memory: user name -> stored hash, by the
// line rules the file is written with (lines/entry_line.hpp): the first
// entry of a name is that user's, and it alone is looked at; comment lines
// and empty lines are no entries. A line without ':' is the entry of the
// name that is its whole text, with an empty hash, so it matches no password
// (and, like any first entry, hides later lines of the same name); so does
// an entry with a locked hash ("!..." or "*..."), and a user with an empty
// name is never found.
//
// Memory: each entry keeps its name, its hash and two separators in one
// block, plus 16 bytes of its place and 8 to 16 bytes of the table (kept at
// most half full): about 110 bytes for a yescrypt user of 8 characters.
//
// Calling sequence:
//   PasswdIndex index = PasswdIndex::read(reader);   // or from(bytes)
//   if (auto hash = index.find(user)) { ... *hash, NUL-terminated ... }
// An index is never changed once built, so threads may share it. Reading
// fails only as the Reader does (a Failure that names the file) or for want
// of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class Reader;

class PasswdIndex {
public:
    static PasswdIndex read(Reader& in);
    static PasswdIndex from(std::string_view content);

    // The stored hash of `user`'s entry (followed by a NUL in memory), or
    // none for a user without an entry or with an empty name.
    std::optional<std::string_view> find(std::string_view user) const;

    std::size_t size() const { return entries_.size(); }
    // The bytes the index holds, its vectors' unused room included.
    std::size_t memory() const;
    // The most memory one hash of a stored yescrypt hash takes (hash_memory).
    std::size_t largest_hash_memory() const { return largest_memory_; }

private:
    struct Entry {
        std::uint64_t at;  // of the name in text_
        std::uint32_t name_size;
        std::uint32_t hash_size;
    };
    void add(std::string_view name, std::string_view hash);
    void build_table();
    std::string_view name_of(const Entry& e) const { return {text_.data() + e.at, e.name_size}; }

    std::string text_;  // "name:hash\0" for every entry, in file order
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> table_;  // index + 1 in entries_, 0 for none
    std::size_t largest_memory_ = 0;
};

}  // namespace quillet
