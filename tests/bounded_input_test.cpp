// Input that another user may have written costs a bounded amount of memory:
// a batch list is checked line by line as it is read, within limits on a
// line, its entries and its size, and --list and --check keep only the start
// of an over-long line. The huge files are sparse (truncate), and the runs
// that must stay small run under a limit of the address space (prlimit).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

using namespace std::chrono_literals;

constexpr off_t HUGE_SIZE = off_t{600} << 20;
const std::string DES = crypt_of("pw", "ab");

// `path` holding `head`, made `size` bytes long without writing the rest (a
// hole), then `tail` appended.
void sparse_file(const std::string& path, off_t size, const std::string& tail = "",
                 const std::string& head = "") {
    write_file(path, head);
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    std::ofstream(path, std::ios::app | std::ios::binary) << tail;
}

// `count` lines "prefixN" + `rest`, N from 0.
void lines_file(const std::string& path, long count, const std::string& prefix,
                const std::string& rest) {
    std::ofstream out(path, std::ios::binary);
    for (long i = 0; i < count; ++i) {
        out << prefix << i << rest;
    }
}

struct Bounded {
    const char* name;
    std::vector<std::string> args;  // "@P": the password file, "@L": the other file
    void (*make)(const std::string& list);
    long mib;  // the limit of the address space; 0: none
    int status;
    std::string out;
    std::string err;  // "@L" as in args
};

void PrintTo(const Bounded& b, std::ostream* os) {
    *os << b.name;
}

std::string with(std::string text, const std::string& mark, const std::string& by) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), by);
    }
    return text;
}

class BoundedInput : public ::testing::TestWithParam<Bounded> {};

TEST_P(BoundedInput, IsRefusedOrCutWithinItsMemory) {
    const Bounded& c = GetParam();
#ifdef __SANITIZE_ADDRESS__
    if (c.mib != 0) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit of the address space";
    }
#endif
    ScratchDir dir;
    const std::string pw = dir / "pw";
    const std::string other = dir / "other";
    write_file(pw, "a:" + DES + "\n");
    c.make(other);
    const FileSnapshot before(pw);
    Options options = inside(dir.path());
    if (c.mib != 0) {
        options.prefix = {"prlimit", "--as=" + std::to_string(c.mib << 20), "--"};
    }
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        args.push_back(with(with(a, "@P", pw), "@L", other));
    }
    const Outcome r = run_script(args, "", options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, with(c.err, "@L", other));
    EXPECT_TRUE(before.untouched());
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"other", "pw"}));
}

std::string zeros_shown(std::size_t n) {
    std::string shown;
    for (std::size_t i = 0; i < n; ++i) {
        shown += "\\x00";
    }
    return shown;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BoundedInput,
    ::testing::Values(
        Bounded{"SparseList",
                {"--batch", "@P", "@L"},
                [](const std::string& l) { sparse_file(l, HUGE_SIZE); },
                64,
                1,
                "",
                "Line 1 of @L: longer than 4096 bytes.\n"},
        Bounded{"SparseListAfterGoodLines",
                {"--batch", "--hashed", "@P", "@L"},
                [](const std::string& l) { sparse_file(l, HUGE_SIZE, "", "b:" + DES + "\n"); },
                64,
                1,
                "",
                "Line 2 of @L: longer than 4096 bytes.\n"},
        Bounded{"OneLineFileListed",
                {"--list=@L"},
                [](const std::string& f) { sparse_file(f, HUGE_SIZE, ":x\nb:*\n"); },
                64,
                0,
                zeros_shown(4096) + "...\tunknown\t-\tactive\nb\tunknown\t-\tlocked\n",
                ""},
        Bounded{"OneLineFileChecked",
                {"--check=@L", "--quiet", "--"},
                [](const std::string& f) { sparse_file(f, HUGE_SIZE, ":x\n"); },
                64,
                2,
                "Line 1: user " + zeros_shown(4096) +
                    "...: line longer than 4096 bytes, not checked.\n",
                ""},
        Bounded{"LongHashChecked",
                {"--check=@L", "--quiet", "--"},
                [](const std::string& f) {
                    write_file(f, "bob:" + std::string(5000, '$') + "\nbob:x\n");
                },
                64,
                2,
                "Line 1: user bob: line longer than 4096 bytes, not checked.\n"
                "Line 2: user bob: listed again (first on line 1).\n"
                "Line 2: user bob: malformed hash.\n",
                ""},
        Bounded{"LdifEntryOfManyValues",
                {"--batch", "--ldif", "@P", "@L"},
                [](const std::string& l) {
                    std::ofstream out(l, std::ios::binary);
                    out << "dn: uid=x\n";
                    for (long i = 0; i < 8000000; ++i) {
                        out << "a:\n";
                    }
                },
                128,
                1,
                "",
                "List @L holds no entries.\n"},
        Bounded{"TooManyEntries",
                {"--batch", "--hashed", "@P", "@L"},
                [](const std::string& l) { lines_file(l, 1000001, "u", ":" + DES + "\n"); },
                0,
                1,
                "",
                "List @L is too large: at most 1000000 entries.\n"},
        Bounded{
            "TooManyBytes",
            {"--batch", "--hashed", "@P", "@L"},
            [](const std::string& l) { lines_file(l, 66000, "#", std::string(4090, '#') + "\n"); },
            0,
            1,
            "",
            "List @L is too large: at most 256 MiB.\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// The first bad line ends the run while the rest of the list has not come.
TEST(BoundedLists, EndAtTheFirstBadLineWithoutWaitingForTheRest) {
    ScratchDir dir;
    write_file(dir / "pw", "a:x\n");
    Options options = inside(dir.path());
    options.terminal = false;
    options.input = "ok:1\nbad\n";
    options.close_input = false;  // more could come
    Session run({"--batch", dir / "pw", "-"}, options);
    const Outcome r = run.finish(10s);
    EXPECT_FALSE(run.timed_out());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Line 2 of standard input: no ':' between user and password.\n");
    EXPECT_EQ(read_file(dir / "pw"), "a:x\n");
}

}  // namespace
}  // namespace quillet::testing
