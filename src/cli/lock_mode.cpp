#include "cli/lock_mode.hpp"

#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "base/interrupt.hpp"
#include "base/printable.hpp"
#include "cli/mode_settings.hpp"
#include "cli/user_messages.hpp"
#include "file/passwd_file.hpp"
#include "file/rewrite.hpp"
#include "lines/entry_line.hpp"
#include "lines/line_copy.hpp"
#include "lines/line_rules.hpp"

namespace quillet {
namespace {

using namespace std::string_literals;

// Thrown out of the edit when no entry needs the change, so that nothing is
// written.
struct Unchanged {};

// Locks or unlocks entry line `line`; false when it is so already.
bool change(std::string& line, bool lock) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::size_t at = colon + 1;
    const bool locked = at < line.size() && (line[at] == '!' || line[at] == '*');
    if (lock && !locked) {
        line.insert(at, 1, '!');
        return true;
    }
    if (!lock && at < line.size() && line[at] == '!') {
        line.erase(at, 1);
        return true;
    }
    return false;
}

}  // namespace

int lock_mode(const char* file, const char* user, bool lock, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    const std::string_view name = user;
    try {
        rewrite_file(file, settings.in_place, [&](Reader& in, Writer& out) {
            LineCopy copy(in, out);
            EntryOf entry(name);
            std::string line;
            std::size_t found = 0;
            std::size_t entries = 0;  // the lines found that hold a ':'
            std::size_t changed = 0;
            while (copy.copy_until(entry, line)) {
                ++found;
                std::string text(line_text(line));
                entries += text.find(':') == std::string::npos ? 0 : 1;
                changed += change(text, lock) ? 1 : 0;
                copy.replace(line, text + "\n");  // with the line end it had
            }
            copy.copy_rest();
            if (found == 0) {
                throw user_not_found(user, file);
            }
            if (entries == 0) {
                throw Failure("The line of user "s + printable(user) + " in " + passwd_file(file) +
                              " has no ':': it is not an entry.");
            }
            if (changed == 0) {
                throw Unchanged{};
            }
            announce_user(settings, lock ? "Locking user %s\n" : "Unlocking user %s\n", user);
            return copy.difference();
        });
    } catch (const Unchanged&) {
        announce_user(settings, lock ? "User %s is already locked.\n" : "User %s is not locked.\n",
                      user);
    }
    return 0;
}

}  // namespace quillet
