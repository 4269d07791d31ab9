/*
 * Passes the arguments after the program's name to run_daemon() and exits with its result.
 */
#include "daemon/daemon_run.hpp"

int main(int argc, char* argv[]) {
    return quillet::run_daemon({argv + 1, argv + argc});
}
