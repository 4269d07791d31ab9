/*
 * Derives paths as text, with readlink the only call that consults the file system. resolved()
 * applies link_target() repeatedly, which passes each raw target through link_target_of().
 */
#include "file/file_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace quillet {
std::string link_target(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // A result that fills the buffer may be cut short, so it counts as no link.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        return {};
    }
    target.resize(static_cast<std::size_t>(n));
    return link_target_of(link, target);
}

std::string link_target_of(const std::string& link, const std::string& target) {
    std::string::size_type slash = link.find_last_of('/');
    if (target[0] == '/' || slash == std::string::npos) {
        return target;
    }
    // The slash is kept: link "a/pw" holding "../x" gives "a/../x".
    return link.substr(0, slash + 1) + target;
}

std::string resolved(const std::string& file) {
    std::string path = file;
    // The bound ends a cycle of links; the path returned may then still be a link.
    for (int links = 0; links < 40; ++links) {
        std::string target = link_target(path);
        if (target.empty()) {
            break;
        }
        path = std::move(target);
    }
    return path;
}

std::string directory_of(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string beside(const std::string& path, const std::string& suffix) {
    std::string::size_type slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/pw" `dir` is empty, which gives "/.pw" plus the suffix.
    return dir + "/." + name + suffix;
}

}  // namespace quillet
