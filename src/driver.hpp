// The command driver: usage, create mode and update mode.
#pragma once

#include <functional>
#include <string_view>

namespace quillet {

// Runs `mode`; a Failure it throws is printed on standard error and gives 1.
int run(const std::function<int()>& mode);

// The two usage lines on standard error; returns status 1.
int usage();

// `quillet -c file user`: the file gets the single entry of `user`.
int create_mode(const char* file, const char* user);

// `quillet file user`: the entry of `user` is changed, or appended.
int update_mode(const char* file, const char* user);

}  // namespace quillet
