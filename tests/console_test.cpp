// The console at terminals that a caller left in an unusual state: standard
// input in non-blocking mode, and the terminal stripping the 8th bit.
#include <termios.h>

#include <gtest/gtest.h>

#include "pty_run.hpp"

namespace quillet::testing {
namespace {

TEST(NonBlockingInput, IsWaitedOnForKeys) {
    ScratchDir dir;
    Options options;
    options.prefix = {QUILLET_NONBLOCKING_STDIN};
    Session s({"-c", dir / "pw", "alice"}, options);
    ASSERT_TRUE(s.wait_for("New password:")) << s.err();
    s.type("secret\r");
    ASSERT_TRUE(s.wait_for("Re-type new password:")) << s.err();
    s.type("secret\r");
    Outcome r = s.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "New password:Re-type new password:");
    EXPECT_EQ(r.screen, "");
    EXPECT_TRUE(hash_matches(hash_of(read_file(dir / "pw"), "alice"), "secret"));
}

// With ISTRIP set, "é" (C3 A9) would reach the program as "C)" (43 29).
struct Keys {
    const char* name;
    std::string first, second;
    int status;
    std::string password;  // when status is 0
};

class StrippingTerminal : public ::testing::TestWithParam<Keys> {};

TEST_P(StrippingTerminal, GivesEveryByteAsTyped) {
    const Keys& c = GetParam();
    ScratchDir dir;
    Options options;
    options.prefix = {"/bin/sh", "-c", "stty istrip && exec \"$0\" \"$@\""};
    termios before = fresh_settings();
    before.c_iflag |= ISTRIP;
    Session s({"-c", dir / "pw", "alice"}, options);
    ASSERT_TRUE(s.wait_for("New password:")) << s.err();
    s.type(c.first);
    ASSERT_TRUE(s.wait_for("Re-type new password:")) << s.err();
    s.type(c.second);
    Outcome r = s.finish();
    ASSERT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.screen, "");
    if (c.status == 0) {
        EXPECT_TRUE(hash_matches(hash_of(read_file(dir / "pw"), "alice"), c.password));
    } else {
        EXPECT_EQ(r.err, "New password:Re-type new password:They don't match, sorry.\n");
        EXPECT_FALSE(exists(dir / "pw"));
    }
    expect_same_settings(s.settings(), before);  // ISTRIP as the terminal had it
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrippingTerminal,
    ::testing::Values(Keys{"eight_bit_keys", "\xc3\xa9\r", "\xc3\xa9\r", 0, "\xc3\xa9"},
                      Keys{"not_the_stripped_keys", "\xc3\xa9\r", "C)\r", 1, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillet::testing
