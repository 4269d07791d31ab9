/*
 * Builds a password file with many kinds of entry and watches files that a run must not change.
 * The hashes are made by libcrypt through crypt_of() when asked for, and the yescrypt ones get a
 * fresh salt, so two calls of audit_fixture() differ; keep one result to compare with.
 * FileSnapshot reads a file once when made and again in untouched().
 */
#include "kit_fixture.hpp"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "kit_entries.hpp"
#include "kit_files.hpp"

namespace quillet::testing {

std::string yescrypt_of_pw(unsigned long cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes given, libcrypt draws the salt itself.
    if (crypt_gensalt_rn("$y$", cost, nullptr, 0, setting, sizeof setting) == nullptr) {
        throw std::runtime_error("no yescrypt setting");
    }
    return crypt_of("pw", setting);
}

std::string audit_fixture() {
    // The numbers at the right are line numbers in the file, so an entry put in the middle shifts
    // those after it. Each call computes every hash anew; bcrypt at cost 12 takes 4096 rounds
    // against 16 at cost 4.
    return "# users\n"  // 1
           "\n"         // 2
           "des:" +
           crypt_of("pw", "ab") + "\n" +                                           // 3
           "md5:" + crypt_of("pw", "$1$abcdefgh") + "\n" +                         // 4
           "sha256:" + crypt_of("pw", "$5$rounds=1000$abcdefgh") + "\n" +          // 5
           "sha512:" + crypt_of("pw", "$6$abcdefgh") + "\n" +                      // 6
           "bcrypt:" + crypt_of("pw", "$2b$04$abcdefghijklmnopqrstuu") + "\n" +    // 7
           "bcrypt12:" + crypt_of("pw", "$2b$12$abcdefghijklmnopqrstuu") + "\n" +  // 8
           "yescrypt:" + yescrypt_of_pw(5) + "\n" +                                // 9
           "yescrypt3:" + yescrypt_of_pw(3) + "\n" +                               // 10
           "locked:!" + crypt_of("pw", "$6$abcdefgh") + "\n" +                     // 11
           "star:*\n"                                                              // 12
           "bad:$6$abcdefgh$short\n"                                               // 13
           "sha512:" +
           crypt_of("pw", "$6$rounds=9000$abcdefgh") + ":x:y\n" +  // 14
           "nocolon\n"                                             // 15
           + ODD_NAME + ":" + yescrypt_of_pw(5) + "\n" +           // 16
           "empty:\n";                                             // 17
}

namespace {

struct stat stat_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("stat " + path + ": " + std::strerror(errno));
    }
    return st;
}

}  // namespace

FileSnapshot::FileSnapshot(std::string path)
    : path_(std::move(path)), content_(read_file(path_)), stat_(stat_of(path_)) {}

::testing::AssertionResult FileSnapshot::untouched() const {
    // Content goes first, as it gives the most telling message; the later checks catch runs that
    // leave the same bytes.
    const std::string now_content = read_file(path_);
    if (now_content != content_) {
        return ::testing::AssertionFailure()
               << path_ << " changed: " << same_content(now_content, content_).message() << "\n"
               << ::testing::PrintToString(now_content);
    }
    const struct stat now = stat_of(path_);
    // A new file renamed over the path has another inode even with equal content.
    if (now.st_ino != stat_.st_ino) {
        return ::testing::AssertionFailure() << path_ << " was replaced";
    }
    // The nanoseconds are compared too, so that a rewrite within the same second can show.
    if (now.st_mtim.tv_sec != stat_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != stat_.st_mtim.tv_nsec) {
        return ::testing::AssertionFailure() << path_ << " was written";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace quillet::testing
