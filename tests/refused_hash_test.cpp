// A hash that the library refuses to make, or makes in another form than
// the 13-character one asked for, ends the run before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/failure.hpp"
#include "password/hash.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

struct Setting {
    const char* name;
    std::string salt;
    std::string why;          // after "Could not encrypt the password: "
    std::string result = {};  // what the stand-in crypt_rn gives instead, when not empty
};

void PrintTo(const Setting& s, std::ostream* os) {
    *os << s.name;
}

// Settings that libcrypt refuses (a null result, EINVAL), and settings of
// other methods that it accepts but that give no 13-character hash.
const Setting SETTINGS[] = {
    {"Empty", "", "Invalid argument"},
    {"OutsideTheAlphabet", "!!", "Invalid argument"},
    {"OneGoodCharacter", "a!", "Invalid argument"},
    {"Colon", ":x", "Invalid argument"},
    {"FailureToken", "*0", "Invalid argument"},
    {"UnknownMethod", "$9$", "Invalid argument"},
    {"Md5Method", "$1$abcdefgh", "unexpected result"},
    {"ExtendedDes", "_J9..abcd", "unexpected result"},
};

class DesHashRefused : public ::testing::TestWithParam<Setting> {};

TEST_P(DesHashRefused, IsAFailureThatSaysWhy) {
    try {
        std::string hash = hash_with(Method::des, "secret", GetParam().salt);
        ADD_FAILURE() << "no failure; the hash is " << hash;
    } catch (const Failure& e) {
        EXPECT_EQ(std::string(e.what()), "Could not encrypt the password: " + GetParam().why);
    }
}

// A result in the form of the method asked for, which libcrypt would never
// give (crypt_checksalt() refuses it): its line end and ':' would put
// another entry into the file.
const Setting FORGED = {"ForgedEntry", "", "unexpected result",
                        "$6$abcdefgh$hash\nroot:$6$abcdefgh$other"};

INSTANTIATE_TEST_SUITE_P(Settings, DesHashRefused, ::testing::ValuesIn(SETTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole runs with a stand-in crypt_rn that hands the library a setting of
// the test's instead of the program's, with the default method and with a
// method named on the command line (hashed through another path).
using RefusedCase = std::tuple<Mode, Setting, std::string>;

class RefusedHash : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedHash, EndsTheRunWithNothingWritten) {
    auto [mode, setting, method] = GetParam();
    ScratchDir dir;
    const std::string tmp = make_dir(dir, "tmp");
    const std::string pw = dir / "pw";
    const std::string old = "# staff\nbob:abcdefghijklm\nalice:nopqrstuvwxyz\n";
    if (mode != Mode::create_new) {
        write_file(pw, old);
    }
    Options options = with_tmp(tmp);
    options.env = {"TMPDIR=" + tmp, "LD_PRELOAD=" QUILLET_REFUSING_CRYPT,
                   "REFUSING_CRYPT_SETTING=" + setting.salt,
                   // A preloaded library comes before the sanitizer's runtime.
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (!setting.result.empty()) {
        options.env.push_back("REFUSING_CRYPT_RESULT=" + setting.result);
    }

    std::vector<std::string> args = args_for(mode, pw, "alice");
    if (!method.empty()) {
        args.insert(args.begin(), method);
    }
    Outcome r = run_script(args, "secret\nsecret\n", options);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err,
              std::string(PROMPTS) + "Could not encrypt the password: " + setting.why + "\n");
    EXPECT_EQ(r.out, std::string(mode == Mode::update ? "Changing password for user alice\n"
                                                      : "Adding password for alice.\n") +
                         "\r\n\r\n");
    if (mode == Mode::create_new) {
        EXPECT_FALSE(exists(pw));
    } else {
        EXPECT_EQ(read_file(pw), old);
    }
    EXPECT_TRUE(names_in(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, RefusedHash,
                         ::testing::Combine(::testing::Values(Mode::create_new,
                                                              Mode::create_existing, Mode::update),
                                            ::testing::Values(SETTINGS[1], SETTINGS[6], FORGED),
                                            ::testing::Values("", "--method=sha512")),
                         [](const auto& info) {
                             return mode_name(std::get<0>(info.param)) +
                                    (std::get<2>(info.param).empty() ? "" : "Sha512") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quillet::testing
