/*
 * Turns a hash method and an input source into one checked Answer, and a new password into its
 * entry line. dialogue_rules decides both which kind of Answer is made and whether refusal() is
 * consulted, so answer_for and check must be given the same two arguments. new_entry builds on
 * ask_new_password, which hands standard input over to ask_password.
 */
#include "password.hpp"

#include "entry.hpp"
#include "failure.hpp"
#include "stdin_password.hpp"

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

void check(Method method, bool from_stdin, const Answer& answer) {
    if (dialogue_rules(method, from_stdin)) {
        return;
    }
    // An answer that is too long does not hold its excess bytes, so a size one past the capacity
    // is passed on to let refusal() see it.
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
    check(method, from_stdin, *answer);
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
        // Checked between the two prompts, so that a password the method cannot take is not asked
        // for again.
        check(method, false, *pw);
        console.ask("Re-type new password:", *again);
    }
    if (!(*pw == *again)) {
        throw Failure("They don't match, sorry.");
    }
    return pw;
}

std::string new_entry(std::string_view user, const HashChoice& choice, bool from_stdin) {
    if (dialogue_rules(choice.method, from_stdin)) {
        return new_entry(user);
    }
    // des from standard input comes this way too, since dialogue_rules is false for it.
    std::unique_ptr<Answer> pw = ask_new_password(choice.method, from_stdin);
    return entry_line(user, new_hash(choice, pw->c_str()));
}

}  // namespace quillet
