// Getting a password by the answer rules of a hash method, at the console or
// (--stdin) as one line of standard input, and making the hash of a new
// password with the chosen method.
//
// des at the console keeps the dialogue of the base modes: answers whose
// first 8 characters count (see console.hpp). Every other method takes
// answers of up to ANSWER_CAPACITY bytes, and a password from standard input
// is taken whole for every method; at a terminal every answer ends only at
// Enter. A password that the method cannot take (see refusal() in methods.hpp:
// too long, or holding a NUL byte, for des as well) is the Failure of
// refusal()'s text, before anything is hashed or written; a new password is
// checked right after its first answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "password/console.hpp"
#include "password/methods.hpp"

namespace quillet {

// Asks once: at the console with `prompt`, or from standard input without
// a prompt.
std::unique_ptr<Answer> ask_password(const char* prompt, Method method, bool from_stdin);

// The new password: asked twice at the console ("They don't match, sorry."
// when the answers differ), or read once from standard input. When des cut
// an answer typed at a terminal to its first 8 characters, "des keeps only
// the first 8 characters; --method=yescrypt keeps them all." goes to
// standard error after the dialogue; the first 8 are the password.
std::unique_ptr<Answer> ask_new_password(Method method, bool from_stdin);

// The hash, made with `choice`, of a new password got by ask_new_password.
// `before` (the progress line) is called before the dialogue at the console,
// and after the password from standard input has been read and checked, so
// that nothing is announced for a password that is refused. Once the hash is
// made the password is wiped, and so is the stack the dialogue and the hash
// used (wipe_stack in secrets.hpp).
std::string ask_new_hash(const HashChoice& choice, bool from_stdin,
                         const std::function<void()>& before);

}  // namespace quillet
