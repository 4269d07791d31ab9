#include <cstring>

#include "modes.hpp"

int main(int argc, char* argv[]) {
    return quillet::run([argc, argv] {
        if (argc == 4) {
            if (std::strcmp(argv[1], "-c") != 0) {
                return quillet::usage();
            }
            return quillet::create_mode(argv[2], argv[3]);
        }
        if (argc == 3) {
            return quillet::update_mode(argv[1], argv[2]);
        }
        return quillet::usage();
    });
}
