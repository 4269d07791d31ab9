#include "cli/user_messages.hpp"

#include <string>
#include <string_view>

#include "base/io.hpp"
#include "base/printable.hpp"
#include "file/passwd_file.hpp"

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

const char* placement_line(Placement where) {
    return where == Placement::replaced ? "Changing password for user %s\n" : "Adding user %s\n";
}

}  // namespace quillet
