#include "cli/print_mode.hpp"

#include <unistd.h>

#include <string>

#include "password/console.hpp"
#include "base/interrupt.hpp"
#include "lines/lines.hpp"
#include "cli/modes.hpp"
#include "password/password.hpp"
#include "lines/update.hpp"

namespace quillet {

int print_mode(const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    send_answer_ends_to(STDERR_FILENO);
    const std::string entry = new_entry(user, settings.hash, settings.from_stdin, [] {});
    Writer out(STDOUT_FILENO, "to standard output");
    out.write(entry);
    out.flush();
    return 0;
}

}  // namespace quillet
