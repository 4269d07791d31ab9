#include "password/ask_password.hpp"

#include <cstdio>

#include "base/failure.hpp"
#include "base/secrets.hpp"
#include "password/hash.hpp"
#include "password/stdin_password.hpp"

namespace quillet {
namespace {

bool dialogue_rules(Method method, bool from_stdin) {
    return method == Method::des && !from_stdin;
}

std::unique_ptr<Answer> answer_for(Method method, bool from_stdin) {
    if (dialogue_rules(method, from_stdin)) {
        return std::make_unique<Answer>();
    }
    return std::make_unique<Answer>(ANSWER_CAPACITY);
}

// A des answer at the console holds at most 8 characters, so that only a NUL
// byte can be refused there.
void check(Method method, const Answer& answer) {
    // A 300-byte line leaves 255 bytes stored and too_long() set, so refusal() is given 256 and
    // can tell it from a line that just fits.
    std::size_t size = answer.too_long() ? ANSWER_CAPACITY + 1 : answer.size();
    std::string why = refusal(method, answer.c_str(), size);
    if (!why.empty()) {
        throw Failure(why);
    }
}

}  // namespace

std::unique_ptr<Answer> ask_password(const char* prompt, Method method, bool from_stdin) {
    std::unique_ptr<Answer> answer = answer_for(method, from_stdin);
    if (from_stdin) {
        read_password_line(*answer);
    } else {
        Console console;
        console.ask(prompt, *answer);
    }
    check(method, *answer);
    return answer;
}

std::unique_ptr<Answer> ask_new_password(Method method, bool from_stdin) {
    if (from_stdin) {
        return ask_password("", method, true);
    }
    std::unique_ptr<Answer> pw = answer_for(method, false);
    std::unique_ptr<Answer> again = answer_for(method, false);
    {
        Console console;
        console.ask("New password:", *pw);
        check(method, *pw);
        console.ask("Re-type new password:", *again);
    }
    if (!(*pw == *again)) {
        throw Failure("They don't match, sorry.");
    }
    if (pw->cut() || again->cut()) {
        std::fflush(stdout);  // what the caller printed before comes first
        std::fputs("des keeps only the first 8 characters; --method=yescrypt keeps them all.\n",
                   stderr);
    }
    return pw;
}

std::string ask_new_hash(const HashChoice& choice, bool from_stdin,
                         const std::function<void()>& before) {
    std::unique_ptr<Answer> pw;
    if (from_stdin) {
        pw = ask_new_password(choice.method, true);
        before();
    } else {
        before();
        pw = ask_new_password(choice.method, false);
    }
    std::string hash = new_hash(choice, pw->c_str());
    // The Answer lives on the heap, where wipe_stack does not reach; freeing it runs the
    // destructor that wipes it.
    pw.reset();
    wipe_stack();
    return hash;
}

}  // namespace quillet
