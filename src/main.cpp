#include "command_line.hpp"
#include "modes.hpp"

int main(int argc, char* argv[]) {
    return quillet::run([argc, argv] {
        using quillet::Operation;
        const quillet::Command c = quillet::parse_command_line(argc, argv);
        const quillet::Settings s{c.hash, c.from_stdin, c.quiet, c.in_place};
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
                return quillet::verify_mode(c.file, c.name, s);
            case Operation::remove:
                return quillet::delete_mode(c.file, c.name, s);
            case Operation::batch:
                return quillet::batch_mode(c.file, c.name, c.create, s);
            case Operation::usage:
                break;
        }
        return quillet::usage();
    });
}
