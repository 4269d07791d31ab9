// For the test message_check_finds_missing: one message that the manual page
// has ("Interrupted."), built of pieces, and one that it has not.
void report(const char* file, const char* reason) {
    say("Interrupted.");
    throw Failure("Could not frobnicate passwd file "s + file + ": " + reason);
}
