#include "cli/print_mode.hpp"

#include <unistd.h>

#include <string>

#include "base/interrupt.hpp"
#include "cli/mode_settings.hpp"
#include "lines/buffered_io.hpp"
#include "lines/entry_line.hpp"
#include "password/ask_password.hpp"
#include "password/console.hpp"

namespace quillet {

int print_mode(const char* user, const Settings& settings) {
    check_user_name(user);
    interrupt::install();
    // Must precede the dialogue, so that line ends after answers stay out of redirected output.
    send_answer_ends_to(STDERR_FILENO);
    // The entry is complete before the Writer exists.
    const std::string entry =
        entry_line(user, ask_new_hash(settings.hash, settings.from_stdin, [] {}));
    Writer out(STDOUT_FILENO, "to standard output");
    out.write(entry);
    out.flush();
    return 0;
}

}  // namespace quillet
