/*
 * Turns the command line into one call of a mode function and its result into the exit status. The
 * arguments are parsed first, the settings are drawn from the parsed command, and the operation
 * then picks the mode. All of it happens inside the function given to run, parsing included, so a
 * throw from any step passes through run.
 */
#include "cli/batch_mode.hpp"
#include "cli/check_mode.hpp"
#include "cli/command_line.hpp"
#include "cli/command_settings.hpp"
#include "cli/help.hpp"
#include "cli/ldif_export.hpp"
#include "cli/list_mode.hpp"
#include "cli/lock_mode.hpp"
#include "cli/mode_settings.hpp"
#include "cli/print_mode.hpp"
#include "cli/rehash_mode.hpp"
#include "cli/run.hpp"
#include "cli/user_modes.hpp"

int main(int argc, char* argv[]) {
    return quillet::run([argc, argv] {
        using quillet::Operation;
        const quillet::Command c = quillet::parse_command_line(argc, argv);
        const quillet::Settings s = quillet::settings_of(c);
        // There is no default case, so a compiler that checks switches over enums can point out an
        // operation left out here.
        switch (c.operation) {
            case Operation::help:
                return quillet::help();
            case Operation::version:
                return quillet::version();
            case Operation::create:
                return quillet::create_mode(c.file, c.name, s);
            case Operation::update:
                return quillet::update_mode(c.file, c.name, s);
            case Operation::verify:
                // Rehashing is no operation of its own but a flag on verify.
                return c.rehash ? quillet::rehash_mode(c.file, c.name, s)
                                : quillet::verify_mode(c.file, c.name, s);
            case Operation::remove:
                return quillet::delete_mode(c.file, c.name, s);
            case Operation::batch:
                return quillet::batch_mode(c.file, c.name, c.create, s);
            case Operation::print:
                return quillet::print_mode(c.name, s);
            case Operation::list:
                return quillet::list_mode(c.file);
            case Operation::lock:
            // Both share one mode; the flag is true for lock and false for unlock.
            case Operation::unlock:
                return quillet::lock_mode(c.file, c.name, c.operation == Operation::lock, s);
            case Operation::check:
                return quillet::check_mode(c.file, quillet::audit_of(c));
            case Operation::ldif_export:
                return quillet::ldif_export_mode(c.file, c.ldif_export);
            // Leaves the switch for the call below, which also passes on why the command line was
            // refused.
            case Operation::usage:
                break;
        }
        return quillet::usage(c.why);
    });
}
