// `quillet --help` and `quillet --version`: texts on standard output. A
// failure to write them is the Failure "Could not write to standard output:
// ERROR".
#pragma once

namespace quillet {

// The usage lines and a summary of the options on standard output; status 0.
int help();

// "quillet " and the version on standard output; status 0.
int version();

}  // namespace quillet
