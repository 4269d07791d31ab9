/*
 * Maps inotify events to the caller's file numbers. add() watches a file and its directory, wait()
 * collects the numbers whose watch descriptors or names match, and follow() renews the file's own
 * watch; watched_ links them.
 */
#include "daemon/file_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/failure.hpp"

namespace quillet {
namespace {

constexpr std::uint32_t DIR_EVENTS = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                     IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
constexpr std::uint32_t FILE_EVENTS = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

}  // namespace

// Non-blocking, so that the read loop in wait() ends when no event is left.
FileWatch::FileWatch() : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!inotify_.valid()) {
        throw could_not("watch the passwd files", errno);
    }
}

void FileWatch::add(std::size_t number, const std::string& file) {
    Watched w{number, file, file, -1, -1};
    const std::size_t slash = file.rfind('/');
    // "users" gives ".", "/etc/users" gives "/etc", and "/users" gives "/", because at least one
    // character is kept.
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, std::max<std::size_t>(slash, 1));
    if (slash != std::string::npos) {
        w.name = file.substr(slash + 1);
    }
    w.dir = ::inotify_add_watch(inotify_.get(), dir.c_str(), DIR_EVENTS);
    watched_.push_back(std::move(w));
    // Only after the push, as follow() looks the number up in watched_.
    follow(number);
}

void FileWatch::follow(std::size_t number) {
    for (Watched& w : watched_) {
        if (w.number == number) {
            // The same file keeps its watch descriptor; a new one gets its own,
            // and the old file's watch goes when that file does.
            w.self = ::inotify_add_watch(inotify_.get(), w.file.c_str(), FILE_EVENTS);
        }
    }
}

std::vector<std::size_t> FileWatch::wait(int milliseconds) {
    std::vector<std::size_t> changed;
    pollfd p{inotify_.get(), POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) {
        return changed;
    }
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event e{};
            std::memcpy(&e, buffer + at, sizeof e);
            const char* name = buffer + at + sizeof e;
            // No break on a match: files in the same directory share its descriptor, and two
            // numbers may stand for one file.
            for (const Watched& w : watched_) {
                const bool in_dir = e.wd == w.dir && e.len > 0 && w.name == name;
                // A watch that failed is -1, and so is the descriptor of inotify's queue overflow
                // event; the test of w.self keeps the two from matching.
                if (in_dir || (e.wd == w.self && w.self >= 0)) {
                    changed.push_back(w.number);
                }
            }
            at += static_cast<ssize_t>(sizeof e + e.len);
        }
    }
    // One save can raise several events; unique() drops only neighbours, hence the sort.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

}  // namespace quillet
