/*
 * Compares and copies extended attributes, ownership and mode between files through their open
 * descriptors, so no path is looked up again. Attribute names are listed first and each value is
 * then fetched by its name, with a failed call turned into nullopt or false for the callers to
 * pass on. The two give functions alter only the new file, and what they already changed is not
 * undone on failure.
 */
#include "file/file_metadata.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quillet {
namespace {

// The names of the extended attributes of `fd`; nullopt when they cannot be
// listed (none where the file system has none).
std::optional<std::vector<std::string>> attribute_names(int fd) {
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            // An empty list rather than nullopt, so that callers go on with nothing to copy.
            if (errno == ENOTSUP) {
                return std::vector<std::string>{};
            }
            return std::nullopt;
        }
        std::string list(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) {
            continue;  // it grew meanwhile
        }
        if (got < 0) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        // The names lie end to end, each closed by a NUL: "user.a" and "user.bc" make 15 bytes,
        // and `at` goes 0, 7, 15.
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const char* from = list.data() + at;
            std::string name(from, ::strnlen(from, static_cast<std::size_t>(got) - at));
            at += name.size() + 1;
            names.push_back(std::move(name));
        }
        return names;
    }
}

// The value of attribute `name` of `fd`; nullopt when it cannot be read.
std::optional<std::string> attribute(int fd, const std::string& name) {
    for (;;) {
        ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            // The value may have shrunk since its size was asked.
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        // ERANGE means the value grew between the two calls, so both are made again.
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Gives `made` exactly the extended attributes of `old`; false when it
// cannot.
bool same_attributes(int old, int made) {
    const auto wanted = attribute_names(old);
    const auto present = attribute_names(made);
    if (!wanted || !present) {
        return false;
    }
    for (const std::string& name : *present) {
        if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() &&
            ::fremovexattr(made, name.c_str()) != 0) {
            return false;
        }
    }
    for (const std::string& name : *wanted) {
        const auto value = attribute(old, name);
        if (!value) {
            return false;
        }
        // An attribute missing from `made` reads as nullopt, which differs from any value, so it
        // is set; one already equal is left alone and needs no permission to write it.
        if (attribute(made, name) != value &&
            ::fsetxattr(made, name.c_str(), value->data(), value->size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool attributes_readable(int fd) {
    const auto names = attribute_names(fd);
    return names && std::all_of(names->begin(), names->end(), [fd](const std::string& name) {
               return attribute(fd, name).has_value();
           });
}

bool give_owner(int made, const struct stat& st) {
    struct stat now {};
    if (::fstat(made, &now) != 0) {
        return false;
    }
    return (now.st_uid == st.st_uid && now.st_gid == st.st_gid) ||
           ::fchown(made, st.st_uid, st.st_gid) == 0;
}

bool give_attributes_and_mode(int old, const struct stat& st, int made) {
    struct stat now {};
    // The mode follows the attributes because setting an access ACL can change the permission
    // bits. The mask drops the file type: 0100640 becomes 0640.
    if (!same_attributes(old, made) || ::fchmod(made, st.st_mode & 07777) != 0 ||
        ::fstat(made, &now) != 0) {
        return false;
    }
    // fchmod can succeed and still leave out the set-group-ID bit, so the result is read back.
    return now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
           (now.st_mode & 07777) == (st.st_mode & 07777);
}

}  // namespace quillet
