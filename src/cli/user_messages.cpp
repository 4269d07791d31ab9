#include "cli/user_messages.hpp"

#include <cstdio>
#include <string>

#include "base/printable.hpp"
#include "file/passwd_file.hpp"

namespace quillet {
using namespace std::string_literals;

void announce_user(const Settings& settings, const char* format, const char* user) {
    if (!settings.quiet) {
        std::printf(format, printable(user).c_str());
        std::fflush(stdout);
    }
}

Failure user_not_found(const char* user, const char* file) {
    return Failure("User "s + printable(user) + " not found in " + passwd_file(file) + ".");
}

const char* placement_line(Placement where) {
    return where == Placement::replaced ? "Changing password for user %s\n" : "Adding user %s\n";
}

}  // namespace quillet
