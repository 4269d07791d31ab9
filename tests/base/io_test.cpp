// The I/O unit's promises that the whole runs do not reach: the message and
// error number of each kind of failure, and what naming an unnamed file does
// with a name that is taken.
#include "base/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "base/failure.hpp"
#include "base/fd.hpp"
#include "pty_run.hpp"

namespace quillet {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Each call is given its own description of the file, and the message must carry that text between
// "Could not read" or "Could not write" and the system's words for the error number.
TEST(Io, AFailureNamesTheFileAndKeepsTheSystemsError) {
    ScratchDir dir;
    // Five bytes, while the read below asks for ten from offset 0, so the file ends early. No
    // system call fails there, yet the failure must still carry a number, EIO.
    write_file(dir / "short", "12345");
    // A write to /dev/full fails with ENOSPC. The descriptor is open for writing only, so the
    // "read" case gets EBADF from it.
    const Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    const Fd short_file(::open((dir / "short").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid() && short_file.valid());
    char into[10] = {};
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
        int err;
    };
    const Case cases[] = {
        {"write", [&] { write_all(full.get(), "abc", "temp file f"); },
         "Could not write temp file f: No space left on device", ENOSPC},
        {"write at", [&] { write_all_at(full.get(), "abc", 7, "journal j"); },
         "Could not write journal j: No space left on device", ENOSPC},
        {"read past the end", [&] { read_all_at(short_file.get(), into, 10, 0, "journal j"); },
         "Could not read journal j: Input/output error", EIO},
        {"read", [&] { (void)read_some(full.get(), into, 1, "passwd file p"); },
         "Could not read passwd file p: Bad file descriptor", EBADF},
        {"size", [&] { (void)size_of(-1, "passwd file p"); },
         "Could not read passwd file p: Bad file descriptor", EBADF},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const OutputClosed&) {
            // Caught ahead of Failure, so that a full device mistaken for a closed standard output
            // is reported as that and not compared as an ordinary failure.
            ADD_FAILURE() << c.what << ": taken for a closed standard output";
        } catch (const Failure& f) {
            EXPECT_STREQ(f.what(), c.message) << c.what;
            EXPECT_EQ(f.error(), c.err) << c.what;
        }
    }
}

TEST(Io, ANameTakenIsLeftOrReplacedAsTheCallerAsks) {
    ScratchDir dir;
    const Fd d(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const Fd made(::openat(d.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Not every file system supports O_TMPFILE; without an unnamed file there is nothing to name.
    if (!made.valid()) {
        GTEST_SKIP() << "the scratch directory's file system makes no file without a name";
    }
    write_all(made.get(), "new\n", "temp file");
    write_file(dir / "taken", "old\n");

    // With give_up a taken name is an answer, false, and no exception; the old content must stay.
    EXPECT_FALSE(name_unnamed(made.get(), d.get(), "taken", "temp file", IfTaken::give_up));
    EXPECT_EQ(read_file(dir / "taken"), "old\n");
    EXPECT_TRUE(name_unnamed(made.get(), d.get(), "taken", "temp file", IfTaken::replace));
    EXPECT_EQ(read_file(dir / "taken"), "new\n");
    // The same open file gets a second name here, this time by a path without a directory
    // descriptor.
    EXPECT_TRUE(name_unnamed(made.get(), AT_FDCWD, dir / "free", "temp file", IfTaken::give_up));
    EXPECT_EQ(read_file(dir / "free"), "new\n");
    try {
        // Only a taken name is subject to IfTaken. A missing directory is a failure under either
        // choice.
        name_unnamed(made.get(), d.get(), "no/such/dir", "temp file", IfTaken::replace);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "Could not write temp file: No such file or directory");
    }
}

}  // namespace
}  // namespace quillet
