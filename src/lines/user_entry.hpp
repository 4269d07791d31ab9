// One user's entry in the password file's lines: finding it, setting it,
// removing it, locking and unlocking it, and replacing it when it still holds
// a given hash.
//
// A user's entry is the first entry line that names the user (entry_line.hpp).
// It is replaced where it stands, ending as that line ended, or appended
// after the last line, ending as the last line ends (see put_replacing and
// put_appended in line_rules.hpp); other lines naming the same user stay. Every
// line that is not replaced or removed is copied byte for byte.
//
// Calling sequence: check_user_name(user) before any file is touched, then
// one of the functions below over the old content: a Reader and a Writer of
// a rewrite (rewrite.hpp), of memory in the tests and the fuzz targets, or of
// any descriptor; nothing here touches a file, a terminal or a signal. None
// of them flushes the Writer: on a failure (a read or write error, or what an
// EntryMaker throws) the output is incomplete and must not be used.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

class Reader;
class Writer;
struct Difference;

// The hash field of the first entry of `user`; nullopt without one.
std::optional<std::string> find_hash(Reader& in, std::string_view user);

// Where the new entry goes.
enum class Placement { replaced, appended };

// Called once, where the new entry belongs, with the text of the line it
// replaces ("" when it is appended); returns the new entry line, ending in LF.
// What it throws goes up through update_lines unchanged.
using EntryMaker = std::function<std::string(Placement, std::string_view replaced)>;

// Copies the lines of `in` to `out` byte for byte; the first entry line that
// names `user` is replaced by the line `make` gives, and without one that line
// is appended. Returns where the entry went and, when `difference` is given,
// sets it to where the output differs from the input (exactly; see
// LineCopy).
Placement update_lines(Reader& in, Writer& out, std::string_view user, const EntryMaker& make,
                       Difference* difference = nullptr);

// Copies every line but the entries of `user`; returns how many it left out.
// When `difference` is given, it is set to where the output differs from the
// input (exactly; see LineCopy in line_copy.hpp).
std::size_t delete_lines(Reader& in, Writer& out, std::string_view user,
                         Difference* difference = nullptr);

// What lock_lines found and did.
struct LockOutcome {
    std::size_t lines = 0;    // the entry lines of the user
    std::size_t entries = 0;  // those of them that hold a ':'
    std::size_t changed = 0;  // those that were locked or unlocked
};

// Copies the lines of `in` to `out` byte for byte, every entry line of `user`
// written anew (so a last one without a line end gets a LF): with `lock`, a
// '!' put before its hash field unless that begins with '!' or '*'; else one
// '!' taken from the front of its hash field when it has one. A line of the
// user without ':' holds no hash and keeps its text. When `difference` is
// given, it is set to where the output differs from the input (it may cover
// more than that when several lines change length; see LineCopy).
LockOutcome lock_lines(Reader& in, Writer& out, std::string_view user, bool lock,
                       Difference* difference = nullptr);

// Copies the lines of `in` to `out` byte for byte with the first entry of
// `user` replaced by `entry` (a line ending in LF, put as update_lines puts
// it), if that entry's hash field is still `stored`; true. False, with the
// output incomplete, when the user has no entry or another hash.
bool replace_unchanged(Reader& in, Writer& out, std::string_view user, std::string_view stored,
                       std::string_view entry, Difference* difference = nullptr);

}  // namespace quillet
