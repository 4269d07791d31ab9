// The fixtures of the operations' tests. audit_fixture(): a password file
// that holds one entry of each kind the reports tell apart: every method, a
// cheap cost of each method that has one, locked entries, malformed hashes, a
// user listed again, a line without ':' and a user name with bytes that are
// not printable. Every hash is of the password "pw". FileSnapshot: a file as
// it was before a run that must leave it alone.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace quillet::testing {

// A yescrypt hash of "pw" at `cost` (1 to 11), with a random salt.
std::string yescrypt_of_pw(unsigned long cost);

// The rest of a bcrypt hash after "$2b$NN" and of a yescrypt hash after
// "$y$PARAMS": of the whole form, but no password's, so that a hash of any
// cost can be written without paying for it.
inline const std::string BCRYPT_REST = "$abcdefghijklmnopqrstuv0123456789012345678901234567890";
inline const std::string YESCRYPT_REST =
    "$abcdefghijklmnop$0123456789012345678901234567890123456789012";

// The fixture's content; the line of each entry is told in kit_fixture.cpp
// and the tests' tables.
std::string audit_fixture();

// The odd user name of the fixture (line 16).
inline constexpr char ODD_NAME[] = "odd\tname\\x\x01\xff";

// What the file at `path` holds and its inode and modification time, taken
// when made (throws when the file cannot be read or looked at). untouched()
// tells whether the file still holds the same bytes and was not written, nor
// replaced, since.
class FileSnapshot {
public:
    explicit FileSnapshot(std::string path);
    ::testing::AssertionResult untouched() const;

private:
    std::string path_;
    std::string content_;
    struct stat stat_ {};
};

}  // namespace quillet::testing
