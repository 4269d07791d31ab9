// Getting a password by the answer rules of a hash method, at the console or
// (--stdin) as one line of standard input, and making the entry line of a
// new password with the chosen method.
//
// des at the console keeps the dialogue of the base modes exactly: answers of
// 8 keys that end by themselves (see console.hpp). Every other method takes
// answers of up to ANSWER_CAPACITY bytes that end only at Enter, and a
// password from standard input is taken whole for every method. A password
// that the method cannot take (see refusal() in hash.hpp) is the Failure
// of refusal()'s text, before anything is hashed or written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console.hpp"
#include "hash.hpp"

namespace quillet {

// Asks once: at the console with `prompt`, or from standard input without
// a prompt.
std::unique_ptr<Answer> ask_password(const char* prompt, Method method, bool from_stdin);

// The new password: asked twice at the console ("They don't match, sorry."
// when the answers differ), or read once from standard input.
std::unique_ptr<Answer> ask_new_password(Method method, bool from_stdin);

// The entry line "user:hash\n" for a new password got by ask_new_password.
// des at the console is exactly new_entry(user) of entry.hpp.
std::string new_entry(std::string_view user, const HashChoice& choice, bool from_stdin);

}  // namespace quillet
