// The check of a user's password against the entry's stored hash, which
// --verify is and --rehash starts with.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "password/methods.hpp"

namespace quillet {

class Answer;

// The rules an answer is read by, from the stored hash it is checked against.
using AnswerRules = Method (*)(std::string_view stored);

// A password found right: the entry's stored hash and the answer.
struct CheckedPassword {
    std::string stored;
    std::unique_ptr<Answer> answer;
};

// Under a shared lock, finds the first entry of `user` in `file`
// (user_not_found(), user_messages.hpp, without one), lets the lock go, asks
// once for the password ("Password:", from standard input if `from_stdin`)
// by `rules` of the stored hash, and compares it in constant time. A wrong
// answer is wiped, with the stack below the caller, and throws "Password for
// user <user> is wrong."; a right one is returned, and the caller wipes it
// and then the stack (wipe_stack) once it is done with it.
CheckedPassword checked_password(const char* file, const char* user, AnswerRules rules,
                                 bool from_stdin);

}  // namespace quillet
