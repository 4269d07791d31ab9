// A password file that holds one entry of each kind the reports tell apart:
// every method, a cheap cost of each method that has one, locked entries,
// malformed hashes, a user listed again, a line without ':' and a user name
// with bytes that are not printable. Every hash is of the password "pw".
#pragma once

#include <string>

namespace quillet::testing {

// A yescrypt hash of "pw" at `cost` (1 to 11), with a random salt.
std::string yescrypt_of_pw(unsigned long cost);

// The fixture's content; the line of each entry is told in kit_fixture.cpp
// and the tests' tables.
std::string audit_fixture();

// The odd user name of the fixture (line 16).
inline constexpr char ODD_NAME[] = "odd\tname\\x\x01\xff";

}  // namespace quillet::testing
