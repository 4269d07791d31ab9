#include "file/located.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

#include "base/failure.hpp"
#include "base/printable.hpp"
#include "file/file_names.hpp"

namespace quillet {
namespace {

constexpr int MAX_LINKS = 40;

// The components of `path`; a path that ends in '/' ends in "." too, so that
// its last component must be a directory.
std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    std::string::size_type at = 0;
    while (at <= path.size()) {
        const std::string::size_type slash = std::min(path.find('/', at), path.size());
        if (slash > at) {
            parts.push_back(path.substr(at, slash - at));
        }
        at = slash + 1;
    }
    if (!path.empty() && path.back() == '/') {
        parts.emplace_back(".");
    }
    return parts;
}

Fd open_directory(int at, const char* name) {
    return Fd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The link `name` in `dir`, open with O_PATH | O_NOFOLLOW, its status in `st`
// and what it holds in `target`: all three from the one inode, so a link
// swapped at the name meanwhile is never checked as one and followed as
// another. False with errno set when it cannot be read; EINVAL when the name
// is no link any more.
bool read_link(int dir, const std::string& name, struct stat& st, std::string& target) {
    const Fd link(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link.valid() || ::fstat(link.get(), &st) != 0) {
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    target.assign(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        errno = n < 0 ? errno : ENAMETOOLONG;
        return false;
    }
    target.resize(static_cast<std::size_t>(n));
    return true;
}

// Whether a link in `dir`, of status `link` and holding `held`, may be
// followed: it is the running user's, or its owner owns what `held` leads to
// from `dir` (what was read, not the name again). Throws the refusal; false
// with errno set where what it leads to cannot be looked at (other than for
// not being there), which the open then tells as ever.
bool check_owner(int dir, const std::string& held, const struct stat& link,
                 const std::string& shown_link, const std::string& shown_target) {
    if (link.st_uid == ::geteuid()) {
        return true;
    }
    struct stat target {};
    if (::fstatat(dir, held.c_str(), &target, 0) == 0) {
        if (target.st_uid == link.st_uid) {
            return true;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    throw Failure("Refusing to follow link " + printable(shown_link) +
                  ": its owner does not own " + printable(shown_target) + ".");
}

// A walk along a path: the directory reached, the components left, the
// directory as messages show it, the path as they show it, and the links
// followed so far.
struct Walk {
    Fd dir;
    std::deque<std::string> rest;
    std::string walked;
    std::string shown;
    int links = 0;
};

// The link `name` in `w.dir` (its status in `st`, read again from the link
// itself by read_link), the last component when `last`: its target's components go before those left, once its owner is
// checked (check_owner), from "/" for an absolute one. False, with errno,
// when that fails; a link that is gone since is looked at again.
bool follow(Walk& w, std::string& name, struct stat& st, bool last) {
    if (++w.links > MAX_LINKS) {
        errno = ELOOP;
        return false;
    }
    std::string target;
    if (!read_link(w.dir.get(), name, st, target)) {
        if (errno != EINVAL) {
            return false;
        }
        w.rest.push_front(std::move(name));  // no link any more: looked at again
        return true;
    }
    const bool absolute = target[0] == '/';
    if (!check_owner(w.dir.get(), target, st, w.walked + name,
                     absolute ? target : w.walked + target)) {
        return false;
    }
    if (last) {
        w.shown = link_target_of(w.shown, target);
    }
    if (absolute) {
        w.dir = open_directory(AT_FDCWD, "/");
        w.walked.assign(1, '/');
        if (!w.dir.valid()) {
            return false;
        }
    }
    std::deque<std::string> more = components(target);
    w.rest.insert(w.rest.begin(), more.begin(), more.end());
    return true;
}

}  // namespace

bool locate(const char* file, Located& at) {
    const std::string path = file;
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    const bool absolute = path[0] == '/';
    Walk w{open_directory(AT_FDCWD, absolute ? "/" : "."), components(path), absolute ? "/" : "",
           path};
    if (!w.dir.valid()) {
        return false;
    }
    while (!w.rest.empty()) {
        std::string name = std::move(w.rest.front());
        w.rest.pop_front();
        const bool last = w.rest.empty();
        struct stat st {};
        if (::fstatat(w.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT) {
                return false;
            }
            st.st_mode = 0;  // nothing there yet: a file to make
        }
        if (S_ISLNK(st.st_mode)) {
            if (!follow(w, name, st, last)) {
                return false;
            }
            continue;
        }
        if (last) {
            at.dir = std::move(w.dir);
            at.name = std::move(name);
            at.shown = std::move(w.shown);
            return true;
        }
        Fd next = open_directory(w.dir.get(), name.c_str());
        if (!next.valid()) {
            return false;
        }
        w.dir = std::move(next);
        w.walked += name + "/";
    }
    errno = EISDIR;  // "/" alone
    return false;
}

Spot spot_beside(const Located& at, const std::string& suffix) {
    return Spot{at.dir.get(), "." + at.name + suffix, beside(at.shown, suffix)};
}

}  // namespace quillet
