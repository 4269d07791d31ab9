// The password as one line of standard input (--stdin): no prompt, nothing
// written, no terminal settings touched. LF or CR LF ends the line; a CR
// before anything else is part of it, and so is every other byte. An end of
// input after at least one byte ends the line too; before any byte it is the
// Failure "Could not read password: end of input." Bytes past the answer's
// limit are read to the line's end but not kept: the answer is too_long().
// Standard input is read one byte at a time, so that nothing after the line
// is taken from it. When it is a terminal, its echo (and its signal keys,
// which would stop or end the run with the echo off) is off while the line
// is read, and its settings come back whatever way the run ends and before
// a stop; line editing stays as the terminal has it. When the run is
// continued after a stop, echo is off again, and the part of the line typed
// before the stop and the keys typed meanwhile are dropped (see terminal.hpp).
// A standard input in non-blocking mode is waited on as a blocking one.
#pragma once

namespace quillet {

class Answer;

void read_password_line(Answer& answer);

}  // namespace quillet
