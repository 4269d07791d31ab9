#include "command_line.hpp"
#include "modes.hpp"

int main(int argc, char* argv[]) {
    return quillet::run([argc, argv] {
        const quillet::Command c = quillet::parse_command_line(argc, argv);
        switch (c.operation) {
            case quillet::Operation::help:
                return quillet::help();
            case quillet::Operation::version:
                return quillet::version();
            case quillet::Operation::create:
                return quillet::create_mode(c.file, c.name);
            case quillet::Operation::update:
                return quillet::update_mode(c.file, c.name);
            default:
                return quillet::usage();
        }
    });
}
