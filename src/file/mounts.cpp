/*
 * Tells whether an open file is a mount point, from the cheapest check to the dearest. mounted()
 * asks statx first and falls back on this process's mountinfo only when statx gives no answer. If
 * neither finds a mount, a root run walks /proc and puts one process of each other mount namespace
 * through the same mountinfo check.
 */
#include "file/mounts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quillet {
namespace {

// A mount point field of mountinfo, its octal escapes ("\040") decoded.
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(field[i + 1]) != 0 &&
            std::isdigit(field[i + 2]) != 0 && std::isdigit(field[i + 3]) != 0) {
            // The three digits count in base 8: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Whether a mount point listed in `root`/mountinfo of a process, seen through
// `root` (its root directory: "/proc/PID/root", or "" for this process), is
// the file of `st`.
bool listed(const std::string& proc, const std::string& root, const struct stat& st) {
    std::ifstream info(proc + "/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, devno, mount_root, point;
        // The split must come before the decoding, since a decoded space in a mount point would
        // end the field early.
        if (!(fields >> id >> parent >> devno >> mount_root >> point)) {
            continue;
        }
        struct stat seen {};
        const std::string path = root + unescaped(point);
        // A mount point that cannot be looked at is passed over, and the search goes on with the
        // next line.
        if (::stat(path.c_str(), &seen) == 0 && S_ISREG(seen.st_mode) && seen.st_dev == st.st_dev &&
            seen.st_ino == st.st_ino) {
            return true;
        }
    }
    return false;
}

// The link's text is the same for processes that share a mount namespace; it is empty when it
// cannot be read. readlink() adds no ending NUL, so its result sets the length.
std::string namespace_of(const std::string& proc) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink((proc + "/ns/mnt").c_str(), target.data(), target.size());
    return n <= 0 ? std::string() : target.substr(0, static_cast<std::size_t>(n));
}

// Whether a process in another mount namespace than this one's sees a mount
// point that is the file of `st`.
bool mounted_in_other_namespaces(const struct stat& st) {
    // Seeded with this process's own namespace, which mounted() has already dealt with, so that
    // insert() below turns it away like a repeated one.
    std::set<std::string> seen{namespace_of("/proc/self")};
    DIR* procs = ::opendir("/proc");
    if (procs == nullptr) {
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* e = ::readdir(procs);
        if (e == nullptr) {
            break;
        }
        if (std::isdigit(static_cast<unsigned char>(e->d_name[0])) == 0) {
            continue;
        }
        const std::string proc = std::string("/proc/") + e->d_name;
        const std::string ns = namespace_of(proc);
        if (ns.empty() || !seen.insert(ns).second) {
            continue;
        }
        found = listed(proc, proc + "/root", st);
    }
    ::closedir(procs);
    return found;
}

}  // namespace

bool mounted(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    struct statx sx {};
    // The mask tells whether the attribute is reported at all; only then does a clear bit mean no,
    // and mountinfo is not read.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        if ((sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
            return true;
        }
    } else if (listed("/proc/self", "", st)) {
        return true;
    }
    return ::geteuid() == 0 && mounted_in_other_namespaces(st);
}

}  // namespace quillet
