#include "modes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "entry.hpp"
#include "failure.hpp"
#include "fd.hpp"
#include "interrupt.hpp"
#include "lines.hpp"
#include "passwd_file.hpp"
#include "tempfile.hpp"
#include "update.hpp"

namespace quillet {
namespace {

void announce(const char* format, const char* user) {
    std::printf(format, user);
    std::fflush(stdout);
}

// A closed standard stream would let the password file get descriptor 0, 1
// or 2, and a progress line could then land in it.
void open_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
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

}  // namespace

int run(const std::function<int()>& mode) {
    try {
        open_standard_streams();
        return mode();
    } catch (const Failure& failure) {
        say(failure.what());
    } catch (const std::bad_alloc&) {
        say("Out of memory.");
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "Unexpected failure: %s\n", e.what());
    } catch (...) {
        say("Unexpected failure.");
    }
    return 1;
}

int usage() {
    std::fputs("Usage: quillet [-c] passwordfile username\n", stderr);
    std::fputs("The -c flag creates a new file.\n", stderr);
    return 1;
}

int create_mode(const char* file, const char* user) {
    check_user_name(user);
    interrupt::install();
    // Declared before `created`, so that a file this run made and must remove
    // goes while the lock is still held: a run waiting for the lock then finds
    // the name gone, and does not write into the removed file.
    Fd pw;
    OwnedPath created;
    pw = lock_for_create(file, created);
    announce("Adding password for %s.\n", user);
    const std::string entry = new_entry(user);
    replace_content(pw, file, entry, created);
    created.keep();
    return 0;
}

int update_mode(const char* file, const char* user) {
    check_user_name(user);
    interrupt::install();
    TempFile tmp;
    Fd pw = lock_for_update(file);
    Reader in(pw.get(), passwd_file(file));
    Writer out(tmp.fd(), tmp.description());
    update_lines(in, out, user, [user](Placement where, Writer& w) {
        announce(
            where == Placement::replaced ? "Changing password for user %s\n" : "Adding user %s\n",
            user);
        add_password(user, w);
    });
    out.flush();
    tmp.sync();
    replace_content(pw, file, tmp);
    return 0;
}

}  // namespace quillet
