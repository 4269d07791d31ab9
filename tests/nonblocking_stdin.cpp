// Runs a program with its standard input in non-blocking mode, as a careless
// caller may leave it: quillet_nonblocking_stdin PROGRAM [ARGS...]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: quillet_nonblocking_stdin PROGRAM [ARGS...]\n", stderr);
        return 125;
    }
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags == -1 || fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) {
        std::perror("fcntl");
        return 126;
    }
    execv(argv[1], argv + 1);
    std::perror("execv");
    return 127;
}
