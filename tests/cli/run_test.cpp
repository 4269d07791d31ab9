// How run() ends a mode: its status, or one message on standard error and 1.
#include "cli/run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "base/failure.hpp"

namespace quillet {
namespace {

// Each row hands run() a callable that returns or throws, then compares the exact standard error
// text and the returned status.
struct RunCase {
    // Also the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::function<int()> mode;
    int status;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RunCase's namespace.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, EndsEveryModeWithItsStatusOrOneMessage) {
    const RunCase& c = GetParam();
    ::testing::internal::CaptureStderr();
    int status = run(c.mode);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(status, c.status);
}

// The throwing lambdas spell out their int result: with no return statement it would be deduced as
// void, which std::function<int()> does not accept.
INSTANTIATE_TEST_SUITE_P(
    Cases, Run,
    ::testing::Values(
        RunCase{"status_passed_on", [] { return 0; }, 0, ""},
        RunCase{"failure", []() -> int { throw Failure("Could not do it: Bad thing"); }, 1,
                "Could not do it: Bad thing\n"},
        RunCase{"out_of_memory", []() -> int { throw std::bad_alloc(); }, 1, "Out of memory.\n"},
        RunCase{"other_exception", []() -> int { throw std::logic_error("no such call"); }, 1,
                "Unexpected failure: no such call\n"},
        RunCase{"not_an_exception_class", []() -> int { throw 42; }, 1, "Unexpected failure.\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillet
