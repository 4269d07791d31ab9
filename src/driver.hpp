// The command driver: usage, create mode and update mode.
#pragma once

#include <functional>
#include <string_view>

namespace quillet {

class Reader;
class Writer;

// Runs `mode`; a Failure it throws is printed on standard error and gives 1.
int run(const std::function<int()>& mode);

// The two usage lines on standard error; returns status 1.
int usage();

// `quillet -c file user`: the file gets the single entry of `user`.
int create_mode(const char* file, const char* user);

// `quillet file user`: the entry of `user` is changed, or appended.
int update_mode(const char* file, const char* user);

// Refuses a user name that the file format cannot hold (":", LF, CR, EOT).
void check_user_name(std::string_view user);

// Where the new entry goes.
enum class Placement { replaced, appended };

// Called once, where the new entry belongs; it writes the entry to the output.
using EntryMaker = std::function<void(Placement, Writer&)>;

// Copies the lines of `in` to `out`; the first entry line whose first field
// equals `user` is replaced by what `make` writes, and without one `make`
// writes at the end. Returns where the entry went. Does not flush `out`.
Placement update_lines(Reader& in, Writer& out, std::string_view user, const EntryMaker& make);

}  // namespace quillet
