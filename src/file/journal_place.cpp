/*
 * Finds, creates and opens the directory that holds shared journals. The path comes from the
 * environment and the effective user; open_place then judges ownership and mode on the descriptor
 * it has opened, not on the path, so its verdict holds for the directory that is used afterwards.
 * Recovery goes through places_to_look, which creates nothing and pairs that directory with the
 * older one.
 */
#include "file/journal_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/failure.hpp"
#include "base/io.hpp"
#include "file/file_names.hpp"

namespace quillet::journal {
namespace {

// Makes the directory `path` with mode 0700, and up to `parents` of its
// missing parents (~/.local/state, never the home directory itself).
void make_directory(const std::string& path, int parents = 2) {
    // Only ENOENT, a missing parent, is worth going on for; an existing directory ends here too,
    // through EEXIST.
    if (::mkdir(path.c_str(), 0700) == 0 || errno != ENOENT) {
        return;
    }
    const std::string parent = directory_of(path);
    if (parents > 0 && parent != path && parent != "." && parent != "/") {
        // For /home/u/.local/state/quillet the count runs 2, 1, 0: state and .local can be made,
        // but /home/u is not tried.
        make_directory(parent, parents - 1);
        if (::mkdir(path.c_str(), 0700) != 0) {
            // open_place tells why
        }
    }
}

}  // namespace

std::string shared_name(const struct stat& st) {
    // Built from device and inode, so each hard link of a file leads to the same journal name.
    return "quillet-journal-" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool state_path_given() {
    const char* dir = std::getenv("QUILLET_STATE_DIR");
    return dir != nullptr && *dir != '\0';
}

std::string state_path() {
    if (const char* dir = std::getenv("QUILLET_STATE_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (::geteuid() == 0) {
        return "/var/lib/quillet";
    }
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        return std::string(state) + "/quillet";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home) + "/.local/state/quillet";
    }
    return {};
}

std::string old_place_path() {
    return temp_dir();
}

bool open_place(const std::string& path, bool make, Place& place, std::string& why) {
    if (path.empty()) {
        why = "HOME is not set";
        return false;
    }
    if (make) {
        make_directory(path);
    }
    place.path = path;
    place.dir.reset(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!place.dir.valid() || ::fstat(place.dir.get(), &st) != 0) {
        why = error_text(errno);
        place.dir.reset();
        return false;
    }
    // The sticky bit earns no exception: a directory of mode 1777 is refused even for its owner.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "it is not this user's, or others may write it";
        place.dir.reset();
        return false;
    }
    return true;
}

std::vector<Place> places_to_look() {
    std::vector<Place> places(1);
    std::string why;
    if (!open_place(state_path(), false, places[0], why)) {
        places.clear();
    }
    Place old;
    old.path = old_place_path();
    old.dir.reset(::open(old.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat a {};
    struct stat b {};
    // The same device and inode mean one directory under two paths, which would be searched twice.
    // The empty() test must come first, as it guards places[0]; a failed fstat counts as a
    // different directory.
    if (old.dir.valid() &&
        (places.empty() || ::fstat(places[0].dir.get(), &a) != 0 ||
         ::fstat(old.dir.get(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)) {
        places.push_back(std::move(old));
    }
    return places;
}

}  // namespace quillet::journal
