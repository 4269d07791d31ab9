/*
 * Looks the user up, takes on its groups and ids, then proves that root cannot be had back.
 */
#include "daemon/run_as.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/failure.hpp"
#include "base/printable.hpp"

namespace quillet {

void run_as(const std::string& name) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        throw Failure("Unknown user " + printable(name) + " for --user.");
    }
    // Groups come first: once setuid has given up root, the process may no longer change them.
    if (::initgroups(pw.pw_name, pw.pw_gid) != 0 || ::setgid(pw.pw_gid) != 0 ||
        ::setuid(pw.pw_uid) != 0) {
        throw could_not("run as user " + printable(name), errno);
    }
    // A setuid(0) that succeeds means root was not really given up, so the change counts as
    // failed.
    if (pw.pw_uid != 0 && ::setuid(0) == 0) {
        throw could_not("run as user " + printable(name), EPERM);
    }
}

}  // namespace quillet
