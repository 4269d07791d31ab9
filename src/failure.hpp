// The one way the program reports a failure: the message travels up to main,
// which prints it and ends with status 1, so that every object on the way
// (terminal settings, temporary file, descriptors) gets cleaned up.
#pragma once

#include <stdexcept>
#include <string>

namespace quillet {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's description of errno value `err`.
std::string error_text(int err);

}  // namespace quillet
