// The line that stands on standard error's current row for a while (the
// progress line of a batch), which a signal handler blanks before it writes
// its own message there ("Interrupted.", see interrupt.hpp).
//
// Calling sequence: show(columns) each time the line is drawn, show(0) once
// it is cleared; clear() from a signal handler. clear() is async-signal-safe
// and its writes that fail are let go.
#pragma once

namespace quillet::screen_line {

// The line of `columns` characters now on the row; 0 when there is none.
void show(unsigned columns);

// Blanks the line shown, if any, and puts the cursor at the start of its row.
void clear();

}  // namespace quillet::screen_line
