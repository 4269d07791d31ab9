// Swaps two names in a directory again and again with renameat2's
// RENAME_EXCHANGE, as someone who may write the directory could while a run
// works on one of them: quillet_exchanger DIR A B. It stops by itself after
// 60 seconds; the test kills it sooner.
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: quillet_exchanger DIR A B\n", stderr);
        return 125;
    }
    const int dir = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        std::perror("open");
        return 126;
    }
    const time_t end = time(nullptr) + 60;
    for (unsigned long n = 0; (n & 0xFFF) != 0 || time(nullptr) < end; ++n) {
        if (renameat2(dir, argv[2], dir, argv[3], RENAME_EXCHANGE) != 0) {
            std::perror("renameat2");
            return 1;
        }
    }
    return 0;
}
