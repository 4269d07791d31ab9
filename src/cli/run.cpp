#include "cli/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "base/failure.hpp"
#include "base/interrupt.hpp"
#include "base/printable.hpp"
#include "base/secrets.hpp"

namespace quillet {
namespace {

// A closed standard stream would let the password file get descriptor 0, 1
// or 2, and a progress line could then land in it. One poll tells which are
// closed (POLLNVAL).
void open_standard_streams() {
    pollfd streams[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    const bool polled = ::poll(streams, 3, 0) >= 0;
    for (const pollfd& stream : streams) {
        const int fd = stream.fd;
        if (polled ? (stream.revents & POLLNVAL) != 0
                   : ::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
            if (null != fd) {
                std::_Exit(1);  // nowhere left to say why
            }
        }
    }
}

void say(const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message);
}

// Ends the process by SIGPIPE, as the writer of a pipeline whose reader has
// gone ends; status 1 should the signal not end it.
int output_closed() {
    interrupt::raise_by_default(SIGPIPE);
    return 1;
}

int run_reporting(const std::function<int()>& mode, bool& closed) {
    print_told_through(say);
    try {
        open_standard_streams();
        keep_out_of_dumps();  // before any password is read
        return mode();
    } catch (const OutputClosed&) {
        closed = true;  // nothing to say, and no one to read it
    } catch (const Failure& failure) {
        say(failure.what());
    } catch (const std::bad_alloc&) {
        say("Out of memory.");
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "Unexpected failure: %s\n", printable(e.what()).c_str());
    } catch (...) {
        say("Unexpected failure.");
    }
    return 1;
}

}  // namespace

int run(const std::function<int()>& mode) {
    bool closed = false;
    const int status = run_reporting(mode, closed);
    // Keys typed during the run (while it waited for a lock, or hashed) would
    // otherwise reach the next program that reads the terminal: a shell.
    interrupt::discard_type_ahead(STDIN_FILENO);
    return closed ? output_closed() : status;
}

int usage(const std::string& why) {
    std::fputs("Usage: quillet [-c] passwordfile username\n", stderr);
    std::fputs("The -c flag creates a new file.\n", stderr);
    std::fputs(why.c_str(), stderr);
    return 1;
}

}  // namespace quillet
